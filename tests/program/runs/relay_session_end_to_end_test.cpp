// A relay session of the gateway against the built program: `wexo --server-only` on SQLite and on
// PostgreSQL with an Agent Gateway bootstrap token, and a session in the test process that presents
// the token as its fallback follow-up and serves one OpenAI-compatible entry on the mock server.
// The local App lists the gateway connected with its agent after a first sync that went through,
// the agent is imported as a profile of the local App, an App key's chat completion to that profile
// is relayed to the mock and answered, and after Ctrl-C the gateway's row reads disconnected.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "common/json/writer.hpp"
#include "gateway/providers/openai_compatible_provider.hpp"
#include "gateway/relay/relay_session.hpp"
#include "gateway/server_address.hpp"
#include "server/db/gateway_names.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/listening_port.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::cli {
namespace relay_session_end_to_end_test {

using namespace std::chrono_literals;

constexpr std::string_view kAdminKey = "relay-session-admin-key-0123456789";
constexpr std::string_view kDeploymentId = "dep_relay_session";
constexpr std::string_view kBootstrapToken = "relay-session-bootstrap-token-0123456789";

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 20s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class RelaySessionEndToEnd : public wexo::testing::ServerProgramTest {
 protected:
  RelaySessionEndToEnd() : ServerProgramTest(std::string(kAdminKey), std::string(kDeploymentId)) {}

  void prepare_home() override { home_.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", std::string(kBootstrapToken)); }

  void TearDown() override {
    links_.interrupt.cancel();
    if (session_.valid()) session_.wait_for(30s);
    ServerProgramTest::TearDown();
  }

  // The gateway's sessions as the local App lists them.
  Json gateway_rows() {
    const Answer listed = call("GET", "/v1/apps/local-app/agent-gateways");
    EXPECT_EQ(listed.status, 200) << listed.body;
    return listed.json["agentGateways"];
  }
  std::optional<std::string> gateway_status(const std::string& gateway_id) {
    for (const Json& row : gateway_rows()) {
      if (row["gatewayId"] == gateway_id) return row["status"].get<std::string>();
    }
    return std::nullopt;
  }

  // What connect_and_import leaves: the gateway connected, its agent a profile of the local App that
  // the App's keys may call through it, and one such key.
  struct Relayed {
    std::string gateway_id;
    std::string agent_id;
    std::string profile;  // its slug
    Uuid profile_id;
    std::string app_key;  // the "Bearer " header value
  };
  // Runs the test's gateway session with one OpenAI-compatible entry on the mock, imports its agent
  // as a profile of the local App, lets the App's deployments invoke remotely and makes an App key.
  void connect_and_import(Relayed& relayed) {
    gateway::AgentProviderDefinition entry{.key = "mock",
                                           .name = "Mock models",
                                           .type = "openai-compatible",
                                           .url = mock_.base_url() + "/v1",
                                           .enabled = true,
                                           .auth = gateway::AgentProviderAuthDefinition{"sk-mock-token", std::nullopt},
                                           .config = Json::parse(R"({"chatModel":"gpt-test"})")};
    auto announced = gateway::build_openai_compatible_provider(entry);
    ASSERT_TRUE(announced) << announced.error();
    config_.providers = {announced->provider};
    config_.agents = {announced->descriptor};
    config_.provider_model_index =
        std::make_shared<const telemetry::ProviderModelIndex>(gateway::provider_model_table(config_.agents));
    config_.server_url = origin();
    config_.fallback_follow_up = std::string(kBootstrapToken);
    config_.runtime_store_file = (dir_.path() / "runtime.sqlite").string();
    config_.quiet = true;
    config_.observer =
        std::make_shared<const gateway::GatewayStatusObserver>([this](const gateway::GatewayStatusEvent& e) {
          if (const auto* report = std::get_if<gateway::RelayStatusEvent>(&e)) {
            std::lock_guard lock(reports_mutex_);
            reports_.push_back(*report);
          }
        });
    auto url = gateway::agent_gateway_connect_url(origin());
    ASSERT_TRUE(url) << url.error();
    session_ = io_.spawn(gateway::run_relay_session(*url, config_, record_, links_));

    // Connected, and the first runtime configuration sync went through.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(reports_mutex_);
      return !reports_.empty() || session_.wait_for(0s) == std::future_status::ready;
    }));
    ASSERT_NE(session_.wait_for(0s), std::future_status::ready)
        << std::get<gateway::RelaySessionOutcome::Failed>(session_.get().kind).error;
    {
      std::lock_guard lock(reports_mutex_);
      EXPECT_EQ(reports_.front().state, gateway::RelayStatus::connected) << reports_.front().message;
    }
    ASSERT_TRUE(record_.gateway_id);
    relayed.gateway_id = *record_.gateway_id;
    const std::string& gateway_id = relayed.gateway_id;
    EXPECT_EQ(gateway_status(gateway_id), "connected");

    // The agent is listed and imported as a profile of the local App.
    const Answer agents = call("GET", "/v1/apps/local-app/agents");
    ASSERT_EQ(agents.status, 200) << agents.body;
    std::optional<Json> listed;
    for (const Json& agent : agents.json["agents"]) {
      if (agent["gatewayId"] == gateway_id && agent["id"] == announced->descriptor.id) listed = agent;
    }
    ASSERT_TRUE(listed) << agents.body;
    EXPECT_EQ((*listed)["status"], "connected");
    EXPECT_EQ((*listed)["metadata"]["runtimeProviderKey"], "mock");
    EXPECT_EQ((*listed)["metadata"]["providerKey"], server::db::scoped_provider_key(gateway_id, "mock"));
    Json import = Json::object();
    import["gatewayId"] = gateway_id;
    import["agentId"] = announced->descriptor.id;
    import["providerKey"] = (*listed)["metadata"]["providerKey"];
    const Answer imported = call("POST", "/v1/apps/local-app/agents/import", json::write_json(import));
    ASSERT_TRUE(imported.status == 200 || imported.status == 201)
        << imported.body << call("GET", "/v1/apps/local-app/profiles").body;
    ASSERT_TRUE(imported.json["profile"].is_object()) << imported.body;
    relayed.profile = imported.json["profile"]["slug"].get<std::string>();
    relayed.profile_id = *Uuid::parse(imported.json["profile"]["id"].get<std::string>());
    relayed.agent_id = announced->descriptor.id;

    // An App key's chat completion to the profile goes through the gateway to the mock, once the
    // App's deployments allow remote invocation.
    const Answer deployments = call("GET", "/v1/apps/local-app/deployments");
    ASSERT_EQ(deployments.status, 200) << deployments.body;
    for (const Json& deployment : deployments.json["deployments"]) {
      const Answer enabled = call("PATCH", "/v1/apps/local-app/deployments/" + deployment["name"].get<std::string>(),
                                  R"({"remoteInvocationEnabled":true})");
      ASSERT_EQ(enabled.status, 200) << enabled.body;
    }
    auto local_app = io_.run(db_->get_project_by_slug("local-app"));
    ASSERT_TRUE(local_app.has_value()) << local_app.error().debug();
    const Answer key = call("POST", "/v1/apps/local-app/api-keys",
                            R"({"name":"relay","projectId":")" + local_app->id.to_string() + R"("})");
    ASSERT_EQ(key.status, 201) << key.body;
    relayed.app_key = "Bearer " + key.json["apiKey"]["key"].get<std::string>();
  }

  wexo::testing::MockOpenAiServer mock_{io_.executor()};
  wexo::testing::TempDir dir_;
  gateway::RelaySessionConfig config_;
  gateway::GatewaySessionRecord record_ =
      gateway::GatewaySessionRecord::create(gateway::MachineIdentity::generate().value(), 1'700'000'000).value();
  gateway::RelaySessionLinks links_;
  std::mutex reports_mutex_;
  std::vector<gateway::RelayStatusEvent> reports_;
  std::future<gateway::RelaySessionOutcome> session_;
};

TEST_P(RelaySessionEndToEnd, ASessionIsListedConnectedOffersItsAgentAndDisconnectsOnStop) {
  Relayed relayed;
  ASSERT_NO_FATAL_FAILURE(connect_and_import(relayed));
  const std::string& gateway_id = relayed.gateway_id;
  const std::string& profile = relayed.profile;
  const std::string& app_key = relayed.app_key;
  const Answer chat = call("POST", "/local-app/v1/chat/completions",
                           R"({"model":")" + profile + R"(","messages":[{"role":"user","content":"Hello"}]})", app_key);
  ASSERT_EQ(chat.status, 200) << chat.body;
  EXPECT_EQ(chat.json["choices"][0]["message"]["content"], "Hello from the mock.") << chat.body;

  // An endpoint on the imported binding: the admin key's road reaches the same provider, by the
  // endpoint's slug and by its id (the binding holds the gateway-scoped provider key).
  const Uuid& profile_id = relayed.profile_id;
  auto binding = io_.run(db_->find_profile_binding_id(profile_id, gateway_id, relayed.agent_id));
  ASSERT_TRUE(binding.has_value() && binding->has_value()) << (binding ? "no binding" : binding.error().debug());
  const Answer endpoint = call("POST", "/v1/apps/local-app/endpoints",
                               R"({"slug":"relayed","name":"Relayed","profileId":")" + profile_id.to_string() +
                                   R"(","bindingId":")" + (*binding)->to_string() + R"("})");
  ASSERT_TRUE(endpoint.status == 200 || endpoint.status == 201) << endpoint.body;
  for (const std::string& model : {std::string("relayed"), endpoint.json["endpoint"]["id"].get<std::string>()}) {
    SCOPED_TRACE(model);
    const Answer relayed = call("POST", "/v1/chat/completions",
                                R"({"model":")" + model + R"(","messages":[{"role":"user","content":"Hello"}]})");
    ASSERT_EQ(relayed.status, 200) << relayed.body;
    EXPECT_EQ(relayed.json["choices"][0]["message"]["content"], "Hello from the mock.") << relayed.body;
  }

  // Ctrl-C ends the session; the Server marks the gateway disconnected.
  links_.interrupt.cancel();
  ASSERT_EQ(session_.wait_for(30s), std::future_status::ready);
  const gateway::RelaySessionOutcome outcome = session_.get();
  const auto* ended = std::get_if<gateway::RelaySessionOutcome::Ended>(&outcome.kind);
  ASSERT_NE(ended, nullptr);
  EXPECT_TRUE(ended->stop);
  EXPECT_TRUE(eventually([&] { return gateway_status(gateway_id) == "disconnected"; }));
}

// Two Server processes on one PostgreSQL database (one process serves a SQLite file).
class RelaySessionSharedDatabase : public RelaySessionEndToEnd {};

// A gateway's agents answer only through the process the gateway is connected to: another process
// on the same database answers their calls 503 and logs why, and its start left the session alone.
TEST_P(RelaySessionSharedDatabase, AnotherServerRefusesTheGatewaysCallsAndSaysWhy) {
  Relayed relayed;
  ASSERT_NO_FATAL_FAILURE(connect_and_import(relayed));
  wexo::testing::RunningProcess other(WEXO_BINARY_PATH, {"--server-only"});
  const auto port = wexo::testing::wait_for_listening_port(other);
  ASSERT_TRUE(port) << other.out() << other.err();
  EXPECT_EQ(gateway_status(relayed.gateway_id), "connected");

  const std::string body = R"({"model":")" + relayed.profile + R"(","messages":[{"role":"user","content":"Hello"}]})";
  const Answer elsewhere = wexo::testing::call_program(
      io_, client_, "POST", "http://127.0.0.1:" + std::to_string(*port) + "/local-app/v1/chat/completions", body,
      relayed.app_key);
  EXPECT_EQ(elsewhere.status, 503) << elsewhere.body;
  if (elsewhere.status == 503) {
    EXPECT_EQ(elsewhere.code(), "AGENT_GATEWAY_UNAVAILABLE");
    EXPECT_EQ(elsewhere.message(), "agent gateway is not available");
  }
  EXPECT_TRUE(
      other.wait_for_out("agent gateway " + relayed.gateway_id + " has no session connected to this Server process"))
      << other.out();
  const Answer here = call("POST", "/local-app/v1/chat/completions", body, relayed.app_key);
  EXPECT_EQ(here.status, 200) << here.body;
  other.signal(SIGTERM);
  EXPECT_EQ(other.wait(), 0) << other.err();
}

INSTANTIATE_TEST_SUITE_P(Dialects, RelaySessionSharedDatabase, ::testing::Values(sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);
INSTANTIATE_TEST_SUITE_P(Dialects, RelaySessionEndToEnd,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace relay_session_end_to_end_test
}  // namespace wexo::cli
