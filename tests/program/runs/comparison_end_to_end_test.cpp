// A comparison filed in the Dashboard history of a real Server: `wexo --server-only` with an Agent
// Gateway bootstrap token and the gateway_driver program, whose agent is imported into the local
// App. The comparison replays captures of that binding on two local candidates of this process
// and uploads through a control client holding the driver's Device Token.
#include <gtest/gtest.h>

#include <csignal>

#include "cli/benchmark/comparison_run.hpp"
#include "gateway/session/stored_session.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"
#include "tests/cli/benchmark/replay_test_support.hpp"
#include "tests/program/support/local_app_gateway.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::cli {
namespace comparison_end_to_end_test {

using namespace std::chrono_literals;
using wexo::testing::eventually;

constexpr std::string_view kBootstrapToken = "comparison-driver-bootstrap-token-0123456789";

class ComparisonEndToEnd : public wexo::testing::LocalAppGatewayTest {
 protected:
  ComparisonEndToEnd()
      : LocalAppGatewayTest("comparison-e2e-admin-key-0123456789", "dep_comparison_e2e", std::string(kBootstrapToken)) {
  }

  void TearDown() override {
    if (driver_) {
      driver_->signal(SIGTERM);
      driver_->wait(30s);
    }
    ServerProgramTest::TearDown();
  }

  // The gateway id and Device Token the driver keeps in its session store.
  std::optional<std::pair<std::string, std::string>> driver_credentials() {
    auto store = runtime::SqliteRuntimeStore::open(home_.wexo() / "runtime.sqlite");
    if (!store) return std::nullopt;
    auto key = gateway::gateway_session_state_key("gateway", origin());
    if (!key) return std::nullopt;
    auto stored = gateway::load_stored_gateway_session(**store, *key, std::nullopt, std::nullopt);
    if (!stored || !*stored || !(*stored)->gateway_id || !(*stored)->device_token) return std::nullopt;
    return std::pair{*(*stored)->gateway_id, *(*stored)->device_token};
  }

  wexo::testing::MockOpenAiServer mock_{io_.executor()};
  std::optional<wexo::testing::RunningProcess> driver_;
};

protocol::AgentDescriptor local_model(const std::string& key) {
  return cli::testing::descriptor(key, key,
                                  R"({"providerKey":")" + key +
                                      R"(","localProviderType":"openai-compatible","executionLocation":"local"})");
}

TEST_P(ComparisonEndToEnd, AComparisonOfTheBindingsCapturesIsSavedInTheDashboardHistory) {
  driver_.emplace(GATEWAY_DRIVER_PATH,
                  std::vector<std::string>{origin(), mock_.base_url() + "/v1", std::string(kBootstrapToken)});
  ASSERT_TRUE(driver_->wait_for_out("gateway driver ready")) << driver_->err();
  const auto gateway_id = connected_gateway();
  ASSERT_TRUE(gateway_id) << driver_->out() << driver_->err();
  import_agent(*gateway_id);
  ASSERT_FALSE(HasFailure());
  const Json bindings = call("GET", "/v1/apps/local-app/bindings").json["bindings"];
  ASSERT_EQ(bindings.size(), 1u) << bindings.dump();
  const Uuid binding = Uuid::parse(bindings[0]["id"].get<std::string>()).value();

  std::optional<std::pair<std::string, std::string>> credentials;
  ASSERT_TRUE(eventually([&] { return (credentials = driver_credentials()).has_value(); }));
  EXPECT_EQ(credentials->first, *gateway_id);

  // Two local candidates for the binding's chat capture.
  auto fast = std::make_shared<cli::testing::ScriptedProvider>("local-fast");
  auto other = std::make_shared<cli::testing::ScriptedProvider>("local-other");
  const cli::testing::FilledCorpus corpus({fast, other}, {local_model("local-fast"), local_model("local-other")},
                                          {{.agent = 1, .live_provider = "mock", .route_agent = binding}});
  ASSERT_TRUE(
      corpus.handle.control_client->set(io_.executor(), origin(), credentials->first, credentials->second).has_value());

  auto running =
      benchmark::run_comparison({.corpus = corpus.handle.corpus, .control_client = corpus.handle.control_client});
  const auto record = io_.run(std::move(running));
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->message, "Saved comparison " + record->id.to_string() + " to Dashboard history");
  EXPECT_TRUE(record->uploaded);
  EXPECT_EQ(record->project_slug, "local-app");
  ASSERT_FALSE(record->runs.empty());
  for (const auto& run : record->runs) {
    EXPECT_EQ(run.combination.routes.size(), 1u);
    EXPECT_TRUE(run.combination.routes.contains(binding.to_string())) << run.combination.id;
  }

  // The Server keeps it under the App, with the binding as the routes' key.
  const Answer listed = call("GET", "/v1/apps/local-app/comparisons");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json["comparisons"].size(), 1u) << listed.body;
  const Json& stored = listed.json["comparisons"][0];
  EXPECT_EQ(stored["id"], record->id.to_string());
  ASSERT_FALSE(stored["runs"].empty()) << listed.body;
  EXPECT_TRUE(stored["runs"][0]["routes"].contains(binding.to_string())) << listed.body;
  EXPECT_GE(fast->call_count() + other->call_count(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ComparisonEndToEnd, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace comparison_end_to_end_test
}  // namespace wexo::cli
