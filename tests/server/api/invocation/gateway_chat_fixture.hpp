#pragma once
// A Server state on either dialect for the chat tests that reach Agent Gateways: the App "demo" with
// its primary deployment "development", the admin key, and helpers that call the chat route and the
// profile test in process and read the traces they leave. Gateways are FakeGatewaySession objects
// registered in the state's relay registry.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/invocation/chat_completions_route.hpp"
#include "server/api/invocation/profile_test.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "server/state/app_state.hpp"
#include "tests/server/api/invocation/chat_setup.hpp"
#include "tests/support/fake_gateway_session.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/span_update_refusal.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

inline constexpr std::string_view kGatewayChatAdminKey = "gateway-chat-admin-key-0123456789";
inline constexpr std::chrono::milliseconds kGatewayChatServerTimeout{45'000};

// The answer of a call: status, error code and message (empty on success), the JSON body.
struct ChatCall {
  int status = 0;
  std::string code;
  std::string message;
  Json body;
  std::string summary() const { return std::to_string(status) + " " + code + " " + message; }
};

class GatewayChatFixture : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  void SetUp() override {
    std::string url;
    if (GetParam() == sql::Dialect::postgres) {
      WEXO_REQUIRE_POSTGRES(server);
      scratch_ = std::make_unique<ScratchPostgresDatabase>(server);
      url = scratch_->url();
    } else {
      url = "sqlite://" + (folder_.path() / "server.sqlite").string();
    }
    url_ = url;
    auto opened = io_.run(server::db::Database::connect(sql::PoolRuntime{.executor = io_.executor()}, url, 5));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    auto migrated = io_.run(opened->migrate());
    ASSERT_TRUE(migrated.has_value()) << migrated.error().debug();
    server::ServerConfig config;
    config.admin_key = std::string(kGatewayChatAdminKey);
    config.api_key_pepper = "gateway-chat-pepper";
    config.request_timeout = kGatewayChatServerTimeout;
    state_.emplace(server::AppState::create(io_.executor(), std::move(config), std::move(opened).value()));
    server::db::NewProject demo{.id = Uuid::new_v4(), .owner_user_id = std::nullopt, .slug = "demo", .name = "Demo"};
    auto created = io_.run(db().create_project(std::move(demo)));
    ASSERT_TRUE(created.has_value()) << created.error().debug();
    demo_ = std::move(created).value();
  }
  void TearDown() override {
    if (state_) state_->database.close();
  }

  server::AppState& state() { return *state_; }
  const server::db::Database& db() { return state_->database; }

  // Places the gateway on the App's primary deployment, with remote invocation on or off.
  void assign_gateway(const std::string& gateway_id, bool remote_invocation) {
    auto updated = io_.run(
        db().update_deployment_settings(demo_.id, "development", std::nullopt, std::nullopt, remote_invocation));
    ASSERT_TRUE(updated.has_value()) << updated.error().debug();
    auto assigned = io_.run(db().assign_deployment_gateway(demo_.id, updated->id, gateway_id));
    ASSERT_TRUE(assigned.has_value()) << assigned.error().debug();
  }

  // Stores a request timeout that the schema's check refuses (0, negative): what an older or edited
  // database may hold. PostgreSQL drops the check; SQLite ignores checks on a connection of its own.
  void store_endpoint_timeout(const Uuid& endpoint_id, std::int32_t timeout_ms) {
    const sql::Statement update =
        sql::Statement::both("UPDATE agent_endpoints SET request_timeout_ms = $1 WHERE id = $2");
    if (GetParam() == sql::Dialect::postgres) {
      auto dropped = io_.run(db().pool().execute(sql::Statement::both(
          "ALTER TABLE agent_endpoints DROP CONSTRAINT IF EXISTS agent_endpoints_request_timeout_ms_check")));
      ASSERT_TRUE(dropped.has_value()) << dropped.error().debug();
      auto updated = io_.run(db().pool().execute(update, timeout_ms, endpoint_id));
      ASSERT_TRUE(updated.has_value()) << updated.error().debug();
      return;
    }
    auto single = io_.run(server::db::Database::connect(sql::PoolRuntime{.executor = io_.executor()}, url_, 1));
    ASSERT_TRUE(single.has_value()) << single.error().debug();
    auto ignoring = io_.run(single->pool().execute(sql::Statement::both("PRAGMA ignore_check_constraints = ON")));
    ASSERT_TRUE(ignoring.has_value()) << ignoring.error().debug();
    auto updated = io_.run(single->pool().execute(update, timeout_ms, endpoint_id));
    ASSERT_TRUE(updated.has_value()) << updated.error().debug();
    single->close();
  }

  // Every later update of a trace span fails, as a broken database would fail it.
  void refuse_span_updates() {
    for (const sql::Statement& statement : wexo::testing::span_update_refusal(GetParam())) {
      auto done = io_.run(db().pool().execute(statement));
      ASSERT_TRUE(done.has_value()) << done.error().debug();
    }
  }

  static net::HttpHeaders admin() {
    return net::HttpHeaders{{"Authorization", "Bearer " + std::string(kGatewayChatAdminKey)}};
  }

  // POST the chat route (scoped to `slug`, or unscoped) as the admin.
  ChatCall chat(std::optional<std::string> slug, std::string_view body) {
    auto answer = io_.run(server::api::create_chat_completion(state(), std::move(slug), admin(), json_text(body)));
    if (!answer) return failed(answer.error());
    ChatCall call{static_cast<int>(answer->status), {}, {}, {}};
    if (auto parsed = json::read_json(answer->body)) call.body = std::move(parsed).value();
    return call;
  }
  ChatCall test_profile(const Uuid& profile_id, server::api::TestProfile body) {
    auto answer = io_.run(server::api::test_profile(state(), admin(), "demo", profile_id, std::move(body)));
    if (!answer) return failed(answer.error());
    return ChatCall{200, {}, {}, std::move(answer).value()};
  }
  static ChatCall failed(const server::ApiError& error) {
    return ChatCall{static_cast<int>(error.status()), std::string(error.code()), error.body_message(), {}};
  }

  // The newest trace of the App, or of the endpoint when given, and its spans.
  server::db::EndpointTraceListRow newest_trace(std::optional<Uuid> endpoint_id = std::nullopt) {
    server::db::EndpointTraceFilter filter;
    if (endpoint_id)
      filter.endpoint_id = endpoint_id;
    else
      filter.project_id = demo_.id;
    auto rows = io_.run(db().list_endpoint_traces(filter));
    EXPECT_TRUE(rows.has_value() && !rows->empty()) << (rows ? "no trace" : rows.error().debug());
    return rows && !rows->empty() ? rows->front() : server::db::EndpointTraceListRow{};
  }
  // The App's trace that is not among `seen` (traces made within one millisecond share their time,
  // so "newest" cannot tell them apart); every listed id joins `seen`.
  server::db::EndpointTraceListRow unseen_trace(std::set<Uuid>& seen) {
    server::db::EndpointTraceFilter filter;
    filter.project_id = demo_.id;
    auto rows = io_.run(db().list_endpoint_traces(filter));
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    server::db::EndpointTraceListRow found;
    bool have = false;
    for (auto& row : rows ? *rows : std::vector<server::db::EndpointTraceListRow>{}) {
      if (!have && !seen.contains(row.id)) {
        found = row;
        have = true;
      }
      seen.insert(row.id);
    }
    EXPECT_TRUE(have) << "no new trace";
    return found;
  }
  std::size_t trace_count(std::optional<Uuid> endpoint_id = std::nullopt) {
    server::db::EndpointTraceFilter filter;
    if (endpoint_id)
      filter.endpoint_id = endpoint_id;
    else
      filter.project_id = demo_.id;
    auto rows = io_.run(db().list_endpoint_traces(filter));
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    return rows ? rows->size() : 0;
  }
  server::db::TraceSpanRow root_span(const Uuid& trace_id) {
    auto rows = io_.run(db().list_trace_spans(trace_id));
    EXPECT_TRUE(rows.has_value() && rows->size() == 1u);
    return rows && rows->size() == 1u ? rows->front() : server::db::TraceSpanRow{};
  }

  TestIo io_;
  server::db::ProjectRecord demo_;

 private:
  TempDir folder_;
  std::string url_;
  std::unique_ptr<ScratchPostgresDatabase> scratch_;
  std::optional<server::AppState> state_;
};

}  // namespace wexo::testing

#define WEXO_GATEWAY_CHAT_DIALECTS(suite)                                                                   \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite,                                                                 \
                           ::testing::Values(::wexo::sql::Dialect::sqlite, ::wexo::sql::Dialect::postgres), \
                           [](const ::testing::TestParamInfo<::wexo::sql::Dialect>& info) {                 \
                             return info.param == ::wexo::sql::Dialect::sqlite ? "Sqlite" : "Postgres";     \
                           })
