// The in-app gateway against the built program: `wexo --server-only` on loopback in a fresh HOME is
// the Server, and this process plays the app, with an embedded runtime whose provider is a C++
// callback table. An enrolled gateway connects, its agent is imported as a profile and answers an
// App key's chat completion through the embedded runtime; a new start with the Device Token the
// status handed out connects without enrollment; a stopped Server leaves it reconnecting. A gateway
// with no token runs the guest bootstrap, and a Server that requires approval asks for pairing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "common/json/writer.hpp"
#include "mobile-ffi/boundary/byte_buffer.hpp"
#include "mobile-ffi/boundary/callback_tables.hpp"
#include "mobile-ffi/boundary/embedded_gateway.hpp"
#include "mobile-ffi/boundary/nested_writer.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::testing {
namespace embedded_gateway_end_to_end_test {

using namespace std::chrono_literals;
using mobile_ffi::EmbeddedGateway;
using mobile_ffi::EmbeddedRuntime;
using mobile_ffi::WexoEmbeddedGatewayState;
using mobile_ffi::WexoEmbeddedGatewayStatus;

constexpr std::string_view kAnswer = R"({"reply":"Hello from the phone."})";

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 30s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The app's provider: one C++ callback table whose invoke answers kAnswer and counts its calls.
std::atomic<int> app_calls{0};

void app_invoke(std::uint64_t, ByteBuffer request, ByteBuffer* result, CallStatus*) {
  mobile_ffi::free_buffer(request);
  ++app_calls;
  mobile_ffi::NestedWriter out;
  mobile_ffi::write_invocation_data(out, mobile_ffi::WexoInvocationJson{std::string(kAnswer)});
  out.put_string("{}");  // metadata
  out.put_u8(0);         // no state
  *result = std::move(out).finish();
}
void app_free(std::uint64_t) {}
std::uint64_t app_clone(std::uint64_t handle) { return handle; }
const CallbackTableWexoAgentProvider kAppTable{app_free, app_clone, app_invoke};

std::string describe(const WexoEmbeddedGatewayStatus& status) {
  return "state " + std::to_string(static_cast<int>(status.state)) + ": " + status.last_error.value_or("");
}

class EmbeddedGatewayEndToEnd : public ServerProgramTest {
 protected:
  EmbeddedGatewayEndToEnd() : ServerProgramTest("embedded-gateway-admin-key-0123456789", "dep_embedded_gateway") {}

  void SetUp() override {
    ServerProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mobile_ffi::register_agent_provider_table(&kAppTable);
    runtime_ = EmbeddedRuntime::create("phone-app").value();
    ASSERT_TRUE(runtime_
                    ->register_provider("phone-llm", std::make_shared<mobile_ffi::HostProviderObject>(
                                                         mobile_ffi::HostInterface::agent_provider, 7))
                    .has_value());
    ASSERT_TRUE(runtime_->register_agent("assistant", "Assistant", "phone-llm", {"chat"}, "{}").has_value());
    ASSERT_TRUE(runtime_->register_endpoint("assistant", "assistant", "chat", 30000).has_value());
    auto created = EmbeddedGateway::create(
        runtime_, {origin(), (dir_.path() / "gateway.sqlite").string(), std::nullopt, R"({"device":"test phone"})"});
    ASSERT_TRUE(created.has_value()) << created.error().message;
    gateway_ = *created;
  }

  void TearDown() override {
    if (gateway_) {
      EXPECT_TRUE(gateway_->stop().has_value());
    }
    ServerProgramTest::TearDown();
  }

  WexoEmbeddedGatewayStatus status() const { return gateway_->status().value(); }
  bool reaches(WexoEmbeddedGatewayState state) const {
    return eventually([&] { return status().state == state; });
  }

  std::string enrollment_token() {
    const Answer issued = call("POST", "/v1/apps/local-app/deployments/development/agent-gateway-enrollments");
    EXPECT_EQ(issued.status, 201) << issued.body;
    return issued.json.value("enrollmentToken", "");
  }

  std::shared_ptr<EmbeddedRuntime> runtime_;
  std::shared_ptr<EmbeddedGateway> gateway_;
  TempDir dir_;
  std::string key_ = gateway::MachineIdentity::generate().value().private_key_pkcs8;
};

TEST_P(EmbeddedGatewayEndToEnd, AnEnrolledGatewayServesTheServersInvocationsFromTheRuntime) {
  ASSERT_TRUE(gateway_->start(key_, std::nullopt, enrollment_token()).has_value());
  ASSERT_TRUE(reaches(WexoEmbeddedGatewayState::connected)) << describe(status());
  const WexoEmbeddedGatewayStatus connected = status();
  EXPECT_FALSE(connected.last_error);
  EXPECT_FALSE(connected.guest_project);
  EXPECT_FALSE(connected.pairing);
  ASSERT_TRUE(connected.authorization);
  const std::string gateway_id = connected.authorization->gateway_id;
  const std::string device_token = connected.authorization->device_token;
  EXPECT_FALSE(gateway_id.empty());
  EXPECT_TRUE(device_token.starts_with("wexo_gc_")) << device_token;
  EXPECT_EQ(connected.authorization->generation, 1u);

  // The embedded agent is listed and imported as a profile of the local App.
  const Answer agents = call("GET", "/v1/apps/local-app/agents");
  ASSERT_EQ(agents.status, 200) << agents.body;
  std::optional<Json> listed;
  for (const Json& agent : agents.json["agents"]) {
    if (agent["gatewayId"] == gateway_id && agent["id"] == "assistant") listed = agent;
  }
  ASSERT_TRUE(listed) << agents.body;
  Json import = Json::object();
  import["gatewayId"] = gateway_id;
  import["agentId"] = "assistant";
  import["providerKey"] = (*listed)["metadata"]["providerKey"];
  const Answer imported = call("POST", "/v1/apps/local-app/agents/import", json::write_json(import));
  ASSERT_TRUE(imported.status == 200 || imported.status == 201) << imported.body;
  const std::string profile = imported.json["profile"]["slug"].get<std::string>();

  // An App key's chat completion reaches the app's provider through the embedded runtime.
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
                          R"({"name":"phone","projectId":")" + local_app->id.to_string() + R"("})");
  ASSERT_EQ(key.status, 201) << key.body;
  const std::string app_key = "Bearer " + key.json["apiKey"]["key"].get<std::string>();
  const int calls_before = app_calls.load();
  const Answer chat = call("POST", "/local-app/v1/chat/completions",
                           R"({"model":")" + profile + R"(","messages":[{"role":"user","content":"Hi"}]})", app_key);
  ASSERT_EQ(chat.status, 200) << chat.body;
  EXPECT_EQ(chat.json["choices"][0]["message"]["content"], "Hello from the phone.") << chat.body;
  EXPECT_EQ(app_calls.load(), calls_before + 1);
  // The run went through the runtime's traced invoke: its record waits in the runtime's outbox.
  const std::string outbox = runtime_->pending_runtime_traces(100).value();
  EXPECT_NE(outbox.find(R"("endpoint":"assistant")"), std::string::npos) << outbox;
  EXPECT_NE(outbox.find(R"("provider":"phone-llm")"), std::string::npos) << outbox;

  // Stopped, the status keeps the credential; a new start with it connects without enrollment.
  ASSERT_TRUE(gateway_->stop().has_value());
  const WexoEmbeddedGatewayStatus stopped = status();
  EXPECT_EQ(stopped.state, WexoEmbeddedGatewayState::stopped);
  EXPECT_EQ(stopped.authorization, connected.authorization);
  ASSERT_TRUE(gateway_->start(key_, device_token, std::nullopt).has_value());
  ASSERT_TRUE(reaches(WexoEmbeddedGatewayState::connected)) << describe(status());
  ASSERT_TRUE(status().authorization);
  EXPECT_EQ(status().authorization->gateway_id, gateway_id);

  // The Server goes away: the gateway keeps trying.
  wexo_->signal(SIGTERM);
  EXPECT_EQ(wexo_->wait(), 0) << wexo_->err();
  wexo_.reset();
  ASSERT_TRUE(eventually([&] {
    const WexoEmbeddedGatewayStatus now = status();
    return now.state == WexoEmbeddedGatewayState::reconnecting && now.last_error &&
           now.last_error->starts_with("Agent Gateway connection failed: ");
  })) << describe(status());
  ASSERT_TRUE(gateway_->stop().has_value());
  EXPECT_EQ(status().state, WexoEmbeddedGatewayState::stopped);
  EXPECT_EQ(status().authorization->gateway_id, gateway_id);
}

TEST_P(EmbeddedGatewayEndToEnd, WithoutATokenTheGuestBootstrapRuns) {
  ASSERT_TRUE(gateway_->start(key_, std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(eventually([&] { return status().guest_project.has_value(); })) << describe(status());
  ASSERT_TRUE(reaches(WexoEmbeddedGatewayState::connected)) << describe(status());
  const WexoEmbeddedGatewayStatus now = status();
  const mobile_ffi::WexoGuestProject& guest = *now.guest_project;
  EXPECT_TRUE(guest.project_slug.starts_with("guest-")) << guest.project_slug;
  EXPECT_EQ(guest.endpoint_path, "/" + guest.project_slug + "/v1");
  EXPECT_FALSE(guest.claim_token.empty());
  EXPECT_FALSE(guest.expires_at.empty());
  ASSERT_TRUE(now.authorization);
  // The guest App is the gateway's; its API key stays inside the library.
  auto app = io_.run(db_->get_project_by_slug(guest.project_slug));
  ASSERT_TRUE(app.has_value()) << app.error().debug();
  EXPECT_EQ(app->gateway_id, now.authorization->gateway_id);
  for (const std::string& field : {guest.project_slug, guest.endpoint_path, guest.claim_token, guest.expires_at}) {
    EXPECT_FALSE(field.starts_with("wexo_pk_")) << field;
  }

  // A stop and a new start show the stored guest App again.
  ASSERT_TRUE(gateway_->stop().has_value());
  EXPECT_EQ(status().guest_project, guest);
  ASSERT_TRUE(gateway_->start(key_, now.authorization->device_token, std::nullopt).has_value());
  ASSERT_TRUE(reaches(WexoEmbeddedGatewayState::connected)) << describe(status());
  EXPECT_EQ(status().guest_project, guest);
}

INSTANTIATE_TEST_SUITE_P(Dialects, EmbeddedGatewayEndToEnd,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres), program_dialect_name);

// A Server without an access-token authority admits a new machine only once a person approves it.
class EmbeddedGatewayApproval : public EmbeddedGatewayEndToEnd {
 protected:
  void prepare_home() override {
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", std::nullopt);
    home_.env().set("WEXO_DEPLOYMENT_ID", std::nullopt);
  }
};

TEST_P(EmbeddedGatewayApproval, AServerThatRequiresApprovalAsksForPairing) {
  ASSERT_TRUE(gateway_->start(key_, std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(reaches(WexoEmbeddedGatewayState::authorization_required)) << describe(status());
  const WexoEmbeddedGatewayStatus waiting = status();
  EXPECT_EQ(waiting.last_error, "Authorization required; open the Dashboard to approve this Gateway");
  ASSERT_TRUE(waiting.pairing);
  EXPECT_EQ(waiting.pairing->request_id.size(), 36u);
  EXPECT_TRUE(Uuid::parse(waiting.pairing->request_id).has_value());
  EXPECT_NE(waiting.pairing->auth_url.find(waiting.pairing->request_id), std::string::npos)
      << waiting.pairing->auth_url;
  EXPECT_FALSE(waiting.authorization);

  ASSERT_TRUE(gateway_->stop().has_value());
  EXPECT_EQ(status().state, WexoEmbeddedGatewayState::stopped);
  EXPECT_EQ(status().pairing, waiting.pairing);
}

INSTANTIATE_TEST_SUITE_P(Dialects, EmbeddedGatewayApproval, ::testing::Values(sql::Dialect::sqlite),
                         program_dialect_name);

}  // namespace embedded_gateway_end_to_end_test
}  // namespace wexo::testing
