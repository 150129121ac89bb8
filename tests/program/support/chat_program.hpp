#pragma once
// The built program on SQLite or PostgreSQL with what a chat completion needs, seeded through the
// Database methods: the App "demo", its profile "helper" with an "openai-compatible" chat capability
// on a connection to the mock OpenAI-compatible server, and a project API key made through its route.

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/program/support/openai_client.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/server/api/invocation/chat_setup.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::cli::chat_program {

using wexo::testing::MockReply;
using wexo::testing::MockRoute;

inline constexpr std::string_view kAdminKey = "chat-completions-admin-key-0123456789";
inline constexpr std::string_view kDeploymentId = "dep_chat_completions";
inline constexpr std::string_view kPepper = "chat-completions-pepper-0123456789";
inline constexpr std::string_view kProviderSecret = "chat-completions-provider-secret-0123";
inline constexpr std::string_view kBootstrapToken = "chat-completions-bootstrap-token-0123";
inline constexpr std::string_view kHello =
    R"({"model":"helper","user":" user-1 ","messages":[{"role":"user","content":"Hello"}]})";

inline std::string chat_body(std::string_view model) {
  return R"({"model":")" + std::string(model) + R"(","messages":[{"role":"user","content":"Hello"}]})";
}

class ChatProgramTest : public wexo::testing::ServerProgramTest {
 protected:
  ChatProgramTest() : ServerProgramTest(std::string(kAdminKey), std::string(kDeploymentId)) {}

  virtual bool self_hosted() const { return false; }
  void prepare_home() override {
    home_.env().set("WEXO_API_KEY_PEPPER", std::string(kPepper));
    home_.env().set("WEXO_PROVIDER_SECRET_KEY", std::string(kProviderSecret));
    home_.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", std::string(kBootstrapToken));
    if (self_hosted()) home_.env().set("WEXO_DEPLOYMENT_MODE", "self-hosted");
  }
  void SetUp() override {
    ServerProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    demo_ = add_app("demo", "owner-1");
    wexo::testing::add_provider_connection(io_, *db_, "demo", "mock", "openai-compatible", mock_.base_url() + "/v1",
                                           std::string(kProviderSecret));
    helper_ = wexo::testing::add_chat_profile(io_, *db_, demo_.id);
    const Answer created =
        call("POST", "/v1/api-keys", R"({"name":"chat","projectId":")" + demo_.id.to_string() + R"("})");
    ASSERT_EQ(created.status, 201) << created.body;
    key_ = "Bearer " + created.json["apiKey"]["key"].get<std::string>();
  }

  Answer chat(std::string_view body, const std::string& slug = "demo") {
    return call("POST", "/" + slug + "/v1/chat/completions", std::string(body), key_);
  }
  // The App's traces, newest first.
  std::vector<server::db::EndpointTraceListRow> traces() {
    server::db::EndpointTraceFilter filter;
    filter.project_id = demo_.id;
    auto rows = io_.run(db_->list_endpoint_traces(filter));
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows ? std::move(rows).value() : std::vector<server::db::EndpointTraceListRow>{};
  }
  // The one trace not in `seen`, which it joins: traces made in the same millisecond share their
  // time, so "newest first" cannot tell the last request's trace from the one before it.
  server::db::EndpointTraceListRow unseen_trace(std::set<Uuid>& seen) {
    std::vector<server::db::EndpointTraceListRow> fresh;
    for (auto& row : traces()) {
      if (!seen.contains(row.id)) fresh.push_back(std::move(row));
    }
    EXPECT_EQ(fresh.size(), 1u) << "one new trace per request";
    if (fresh.empty()) return {};
    seen.insert(fresh.front().id);
    return std::move(fresh.front());
  }
  std::vector<server::db::TraceSpanRow> spans(const Uuid& trace_id) {
    auto rows = io_.run(db_->list_trace_spans(trace_id));
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows ? std::move(rows).value() : std::vector<server::db::TraceSpanRow>{};
  }
  void exec(const sql::Statement& statement) {
    auto done = io_.run(db_->pool().execute(statement));
    ASSERT_TRUE(done) << done.error().debug();
  }
  // Stops the program and starts it again on the same home and database (on a fresh port).
  void restart() {
    wexo_->signal(SIGTERM);
    ASSERT_EQ(wexo_->wait(), 0) << wexo_->err();
    ASSERT_TRUE(start_program({WEXO_BINARY_PATH, "--server-only"}));
  }

  wexo::testing::MockOpenAiServer mock_{io_.executor()};
  server::db::ProjectRecord demo_;
  server::db::ProfileVersionRow helper_;
  std::string key_;
};

}  // namespace wexo::cli::chat_program
