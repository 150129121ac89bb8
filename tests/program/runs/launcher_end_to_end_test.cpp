// The built program hosting both roles, headless: its own Agent Gateway joins the local App by
// itself and serves a chat completion through the mock model server. Killed with SIGKILL during a
// slow call, the caller's connection ends at once; started again on the same home, the gateway
// comes back under the same id without pairing, the earlier trace rows are kept and the one cut by
// the kill is failed. The gateway's trace observations reach the call's trace, and records left in
// its runtime outbox go up. On SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <future>
#include <optional>
#include <regex>
#include <set>

#include "common/json/writer.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"
#include "runtime/trace_record.hpp"
#include "tests/program/support/local_app_gateway.hpp"
#include "tests/program/support/program_call.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::cli {
namespace launcher_end_to_end_test {

using namespace std::chrono_literals;
using wexo::testing::eventually;
using wexo::testing::MockRoute;

class LauncherEndToEnd : public wexo::testing::LocalAppGatewayTest {
 protected:
  // No bootstrap token: the co-located gateway is let into the local App by the launcher.
  LauncherEndToEnd() : LocalAppGatewayTest("launcher-e2e-admin-key-0123456789", "dep_launcher_e2e", "") {}

  std::vector<std::string> program_args() override { return {}; }
  // Both roles: the gateway's address is the Server's own.
  std::string extra_config() override { return "\n[gateway]\naddress = \"" + origin() + "\"\n"; }
  void prepare_home() override {
    home_.env().set("CI", "true");
    // With an access-token authority the launcher leaves the local App alone.
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", std::nullopt);
    home_.env().set("WEXO_DEPLOYMENT_ID", std::nullopt);
    wexo::testing::write_text_file(home_.wexo() / "providers.json",
                                   R"({"providers":[{"key":"mock","type":"openai-compatible","url":")" +
                                       mock_.base_url() +
                                       R"(/v1","auth":{"token":"sk-mock-token"},"config":{"chatModel":"gpt-test"}}]})");
  }

  // Waits for the gateway, imports its agent and makes the first chat completion through it.
  void first_call(std::optional<std::string>& gateway_id, std::string& profile) {
    ASSERT_TRUE(eventually([&] { return call("GET", "/v1/status").json["agentGateways"] == 1; }))
        << wexo_->out() << wexo_->err();
    gateway_id = connected_gateway();
    ASSERT_TRUE(gateway_id) << wexo_->out() << wexo_->err();
    profile = import_agent(*gateway_id);
    ASSERT_FALSE(HasFailure());
    const Answer answered = chat(profile);
    ASSERT_EQ(answered.status, 200) << answered.body;
    EXPECT_EQ(answered.json["choices"][0]["message"]["content"], "Hello from the mock.");
  }

  wexo::testing::MockOpenAiServer mock_{io_.executor()};
};

TEST_P(LauncherEndToEnd, TheOwnGatewayServesTheLocalAppAndABrokenRunLeavesItsTracesFailedNotLost) {
  std::optional<std::string> gateway_id;
  std::string profile;
  ASSERT_NO_FATAL_FAILURE(first_call(gateway_id, profile));

  // A call that waits on the provider when the program is killed.
  wexo::testing::MockReply slow;
  slow.body = R"({"id":"chatcmpl-slow","object":"chat.completion","created":0,"model":"mock-model","choices":[]})";
  slow.delay = 5s;
  mock_.script(MockRoute::chat_completions, slow);
  auto waiting = std::async(std::launch::async, [&] {
    net::HttpClient own{io_.executor()};
    const auto started = std::chrono::steady_clock::now();
    std::string outcome;
    try {
      const Answer cut = wexo::testing::call_program(
          io_, own, "POST", origin() + "/local-app/v1/chat/completions",
          R"({"model":")" + profile + R"(","messages":[{"role":"user","content":"Hello"}]})", app_key_);
      outcome = "answered " + std::to_string(cut.status);
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    return std::make_pair(outcome, std::chrono::steady_clock::now() - started);
  });
  ASSERT_TRUE(eventually([&] { return mock_.requests_to(MockRoute::chat_completions).size() == 2; }))
      << "the slow call did not reach the provider";
  const auto killed_at = std::chrono::steady_clock::now();
  wexo_->signal(SIGKILL);
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  const auto [outcome, took] = waiting.get();
  EXPECT_EQ(outcome.rfind("request failed: ", 0), 0u) << outcome;
  EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 3s) << outcome;
  EXPECT_EQ(wexo_->wait(), -1);

  // The same address: the gateway keeps its session per Server address.
  restart_program();
  if (HasFatalFailure()) return;
  // The row of the killed session may still read "connected": wait for the live connection.
  ASSERT_TRUE(eventually([&] { return call("GET", "/v1/status").json["agentGateways"] == 1; }));
  EXPECT_EQ(connected_gateway(), gateway_id);
  EXPECT_EQ(local_app_gateways().size(), 1u);
  EXPECT_EQ(wexo_->out().find("Authorization required"), std::string::npos) << wexo_->out();
  const Answer again = chat(profile);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json["choices"][0]["message"]["content"], "Hello from the mock.");

  // The first call's trace, the one the kill cut, and the call after the restart.
  const auto rows = traces();
  ASSERT_EQ(rows.size(), 3u);
  std::size_t completed = 0;
  std::size_t cut = 0;
  for (const auto& row : rows) {
    if (row.status == "completed") {
      ++completed;
    } else {
      ++cut;
      EXPECT_EQ(row.status, "failed");
      EXPECT_EQ(row.error, "the Server stopped before the invocation finished");
    }
  }
  EXPECT_EQ(completed, 2u);
  EXPECT_EQ(cut, 1u);
}

// The gateway reports how the call went: the trace names the gateway-scoped provider key, and
// its spans hold the delivery under the root and the root's canonical output.
TEST_P(LauncherEndToEnd, TheGatewaysTraceObservationsReachTheTrace) {
  std::optional<std::string> gateway_id;
  std::string profile;
  ASSERT_NO_FATAL_FAILURE(first_call(gateway_id, profile));
  const auto rows = traces();
  ASSERT_EQ(rows.size(), 1u);
  const std::string request_id = rows[0].request_id.to_string();

  Json trace;
  Json spans;
  // Both observations come in: the delivery span and the root's output.
  const auto delivered = [&] {
    bool deliver = false;
    bool output = false;
    for (const Json& span : spans) {
      if (span["name"] == "Deliver") deliver = true;
      if (span["parentSpanId"].is_null() && span["attributes"].contains("_wexoTraceIo")) output = true;
    }
    return deliver && output;
  };
  ASSERT_TRUE(eventually(
      [&] {
        const Answer listed = call("GET", "/v1/traces?requestId=" + request_id);
        if (listed.status != 200 || listed.json["traces"].size() != 1) return false;
        trace = listed.json["traces"][0];
        spans = call("GET", "/v1/traces/" + trace["id"].get<std::string>() + "/spans").json["spans"];
        return delivered();
      },
      5s))
      << json::write_json(spans);
  ASSERT_TRUE(trace["providerKey"].is_string()) << json::write_json(trace);
  EXPECT_TRUE(std::regex_match(trace["providerKey"].get<std::string>(), std::regex(".+--[0-9a-f]{24}")))
      << trace["providerKey"];

  std::optional<Json> root;
  for (const Json& span : spans) {
    if (span["parentSpanId"].is_null()) root = span;
  }
  ASSERT_TRUE(root) << json::write_json(spans);
  EXPECT_EQ(json::write_json((*root)["attributes"]["_wexoTraceIo"]["outputCanonical"]), "true")
      << json::write_json(*root);
  for (const Json& span : spans) {
    if (span["name"] != "Deliver") continue;
    EXPECT_EQ(span["kind"], "delivery");
    EXPECT_EQ(span["status"], "completed");
    EXPECT_EQ(span["parentSpanId"], (*root)["id"]);
    EXPECT_EQ(span["attributes"]["deliveryStatus"], "delivered");
  }
}

// Records an earlier run of the gateway's runtime left in its outbox go up once it is back.
class LauncherOutbox : public LauncherEndToEnd {
 protected:
  void prepare_home() override {
    LauncherEndToEnd::prepare_home();
    auto store = runtime::SqliteRuntimeStore::open(home_.wexo() / "runtime.sqlite").value();
    std::int64_t created = 1'700'000'000'000;
    for (const auto& [id, status] : kRecords) {
      runtime::RuntimeTraceRecord record;
      record.id = id;
      record.project_id = "local-app";
      record.invocation_id = std::string("inv-") + id;
      record.endpoint = "chat";
      record.status = status;
      record.duration_ms = 12;
      record.created_at_ms = static_cast<std::uint64_t>(++created);
      auto queued = store->with_connection([&](sql::SqliteConnection& connection) {
        return connection.query(
            "INSERT INTO runtime_trace_outbox(trace_id, project_id, payload_json, created_at_ms) VALUES ($1, $2, $3, $4)",
            {sql::Param::text(record.id), sql::Param::text(record.project_id), sql::Param::text(record.to_json()),
             sql::Param::int64(created)});
      });
      ASSERT_TRUE(queued) << id;
    }
    ASSERT_EQ(outbox_size(), 3u);
  }
  std::size_t outbox_size() {
    auto store = runtime::SqliteRuntimeStore::open(home_.wexo() / "runtime.sqlite").value();
    return store->pending_traces(100).value().size();
  }

  static constexpr std::array<std::pair<const char*, const char*>, 3> kRecords{
      {{"outbox-1", "completed"}, {"outbox-2", "error"}, {"outbox-3", "cancelled"}}};
};

TEST_P(LauncherOutbox, TheOutboxGoesUpAfterTheGatewaysConfigurationSync) {
  std::multiset<std::string> statuses;
  const bool uploaded = eventually([&] {
    const Answer traces = call("GET", "/v1/apps/local-app/traces");
    if (traces.status != 200) return false;
    statuses.clear();
    for (const Json& trace : traces.json["traces"]) {
      if (trace["operation"] == "runtime.invoke") statuses.insert(trace["status"].get<std::string>());
    }
    return statuses.size() == 3;
  });
  ASSERT_TRUE(uploaded) << wexo_->out() << wexo_->err();
  std::multiset<std::string> expected;
  for (const auto& [id, status] : kRecords) expected.insert(status);
  EXPECT_EQ(statuses, expected);
  EXPECT_TRUE(eventually([&] { return outbox_size() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Dialects, LauncherOutbox, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

INSTANTIATE_TEST_SUITE_P(Dialects, LauncherEndToEnd, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace launcher_end_to_end_test
}  // namespace wexo::cli
