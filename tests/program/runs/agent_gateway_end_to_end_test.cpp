// The Agent Gateway command in this process against `wexo --server-only`: it announces the one
// OpenAI-compatible entry of its providers.json (the mock model server), joins the local App with
// the bootstrap token, serves a chat completion sent to the Server, keeps its session in
// ~/.wexo/runtime.sqlite and resumes it on its next run; on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <future>

#include "cli/agent_gateway/agent_gateway_command.hpp"
#include "gateway/session/stored_session.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"
#include "tests/program/support/local_app_gateway.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::cli {
namespace agent_gateway_end_to_end_test {

using namespace std::chrono_literals;
using wexo::testing::eventually;

constexpr std::string_view kBootstrapToken = "agent-gateway-command-e2e-bootstrap-0123";

class AgentGatewayEndToEnd : public wexo::testing::LocalAppGatewayTest {
 protected:
  AgentGatewayEndToEnd()
      : LocalAppGatewayTest("agent-gateway-e2e-admin-key-0123456789", "dep_agent_gateway_e2e",
                            std::string(kBootstrapToken)) {}

  void prepare_home() override {
    LocalAppGatewayTest::prepare_home();
    wexo::testing::write_text_file(home_.wexo() / "providers.json",
                                   R"({"providers":[{"key":"mock","type":"openai-compatible","url":")" +
                                       mock_.base_url() +
                                       R"(/v1","auth":{"token":"sk-mock-token"},"config":{"chatModel":"gpt-test"}}]})");
  }
  void TearDown() override {
    if (gateway_.valid()) {
      EXPECT_TRUE(stop_gateway().has_value());
    }
    LocalAppGatewayTest::TearDown();
  }

  void start_gateway() {
    shutdown_.emplace(false);
    GatewaySettings settings;
    settings.server_address = origin();
    settings.profile = "default";
    gateway_ = io_.spawn(
        run_agent_gateway(std::move(settings), shutdown_->subscribe(), std::nullopt, GatewaySharedState::create()));
  }
  Result<void, std::string> stop_gateway() {
    shutdown_->set(true);
    if (gateway_.wait_for(30s) != std::future_status::ready) return unexpected(std::string("the gateway did not stop"));
    return gateway_.get();
  }

  // The Server lists a session as connected a moment before it publishes it for relayed calls (it
  // syncs the gateway's providers in between): a call waits for the live connection.
  bool relay_ready() {
    return eventually([&] { return call("GET", "/v1/status").json["agentGateways"] == 1; });
  }

  gateway::GatewaySessionRecord stored_session() {
    auto store = runtime::SqliteRuntimeStore::open(home_.wexo() / "runtime.sqlite").value();
    const std::string key = gateway::gateway_session_state_key("default", origin()).value();
    auto stored = gateway::load_stored_gateway_session(*store, key, std::nullopt, std::nullopt).value();
    if (!stored) throw std::runtime_error("no stored gateway session");
    return std::move(stored).value();
  }

  wexo::testing::MockOpenAiServer mock_{io_.executor()};
  std::optional<async::Watch<bool>> shutdown_;
  std::future<Result<void, std::string>> gateway_;
};

TEST_P(AgentGatewayEndToEnd, ServesAChatCompletionAndResumesItsSessionOnTheNextRun) {
  start_gateway();
  const auto gateway_id = connected_gateway();
  ASSERT_TRUE(gateway_id);
  ASSERT_TRUE(relay_ready());
  const std::string profile = import_agent(*gateway_id);
  ASSERT_FALSE(HasFailure());
  const Answer answered = chat(profile);
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.json["choices"][0]["message"]["content"], "Hello from the mock.");
  ASSERT_TRUE(stop_gateway().has_value());

  const gateway::GatewaySessionRecord first = stored_session();
  EXPECT_EQ(first.gateway_id, gateway_id);
  ASSERT_TRUE(first.device_token.has_value());
  ASSERT_TRUE(eventually([&] {
    const auto listed = local_app_gateways();
    return listed.size() == 1 && listed[0].second != "connected";
  }));

  // The next run comes back as the same gateway with the same machine: no new row, no pairing.
  start_gateway();
  ASSERT_EQ(connected_gateway(), gateway_id);
  ASSERT_TRUE(relay_ready());
  const Answer again = chat(profile);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json["choices"][0]["message"]["content"], "Hello from the mock.");
  EXPECT_EQ(local_app_gateways().size(), 1u);
  ASSERT_TRUE(stop_gateway().has_value());
  const gateway::GatewaySessionRecord second = stored_session();
  EXPECT_EQ(second.gateway_id, gateway_id);
  EXPECT_EQ(second.identity.machine_id, first.identity.machine_id);
  EXPECT_EQ(mock_.requests_to(wexo::testing::MockRoute::chat_completions).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, AgentGatewayEndToEnd,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace agent_gateway_end_to_end_test
}  // namespace wexo::cli
