// A phone's live runtime activity on the Server's monitor: the mobile library, loaded and driven
// through its C ABI as an app's bindings drive it, runs an in-app gateway enrolled with the built
// program (`wexo --server-only` on loopback); an invocation of the embedded runtime reaches a
// runtime monitor socket of that Server as runtime telemetry, from its start to its end, with the
// phone's memory figures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json/reader.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "tests/mobile-ffi/runtime_host.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/program/support/websocket_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::testing {
namespace embedded_live_monitor_end_to_end_test {

using namespace std::chrono_literals;

class EmbeddedLiveMonitor : public ServerProgramTest {
 protected:
  EmbeddedLiveMonitor() : ServerProgramTest("embedded-live-monitor-admin-key-0123", "dep_embedded_live_monitor") {}

  net::WebSocket monitor() {
    net::WebSocketClientOptions options;
    options.headers.add("Authorization", admin());
    auto opened = io_.run(
        net::connect_websocket("ws://127.0.0.1:" + std::to_string(port_) + "/v1/runtime-monitor/connect", options));
    if (!opened) throw std::runtime_error("monitor connection refused: " + opened.error().message);
    return *opened;
  }

  // The monitor's runtime telemetry batches, read until one carries a terminal (or for `limit`).
  std::vector<Json> batches_until_terminal(net::WebSocket& socket, std::chrono::seconds limit) {
    std::vector<Json> batches;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      const net::WebSocketMessage message = next_message(io_, socket, limit);
      if (message.kind != net::WebSocketMessage::Kind::text) break;
      auto event = json::read_json(message.data);
      if (!event || !event->is_object() || event->value("type", "") != "runtimeTelemetry") continue;
      batches.push_back((*event)["batch"]);
      if (batches.back().contains("terminal")) break;
    }
    return batches;
  }

  TempDir dir_;
};

TEST_P(EmbeddedLiveMonitor, AnEmbeddedInvocationReachesTheServersMonitor) {
  HostProviders::install();
  const std::uint64_t provider = HostProviders::add(
      [](const HostRequest&, std::uint64_t) { return HostAnswer::json(R"({"reply":"Hello from the phone."})"); });
  HostRuntime runtime;
  ASSERT_EQ(HostRuntime::create("phone-app", &runtime).code, 0);
  ASSERT_EQ(runtime.register_provider("phone-llm", provider).code, 0);
  ASSERT_EQ(runtime.register_agent("assistant", "phone-llm", {"chat"}).code, 0);
  ASSERT_EQ(runtime.register_endpoint("assistant", "assistant", "chat").code, 0);
  const Reply created = call_export<std::uint64_t>(
      "fn_constructor_wexoembeddedgateway_new", runtime.clone(),
      text(config_record(origin(), (dir_.path() / "gateway.sqlite").string(), R"({"device":"test phone"})")));
  ASSERT_EQ(created.code, 0) << created.bytes;
  const HostGateway gateway(created.number);

  net::WebSocket socket = monitor();
  const Answer issued = call("POST", "/v1/apps/local-app/deployments/development/agent-gateway-enrollments");
  ASSERT_EQ(issued.status, 201) << issued.body;
  const std::string key = gateway::MachineIdentity::generate().value().private_key_pkcs8;
  ASSERT_EQ(
      gateway
          .call<void>("start", text(key), text(none()), text(some(issued.json["enrollmentToken"].get<std::string>())))
          .code,
      0);
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (gateway.state() != 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(gateway.state(), 3) << gateway.call<ByteBuffer>("status").bytes;

  // The gateway's first configuration sync tells it its deployment; until then an invocation's
  // telemetry has nowhere to go. Invoke until one is seen from its start to its end.
  std::vector<Json> batches;
  for (int attempt = 0; attempt < 10 && batches.empty(); ++attempt) {
    const Reply started = runtime.start_invoke("assistant", json_data(R"({"q":"Hi"})"));
    ASSERT_EQ(started.code, 0) << started.bytes;
    ASSERT_EQ(runtime.wait_final(started.bytes).state, 3);
    batches = batches_until_terminal(socket, 3s);
  }
  ASSERT_FALSE(batches.empty()) << "no runtime telemetry reached the monitor";
  const Json& first = batches.front();
  EXPECT_EQ(first["agentId"], "assistant");
  EXPECT_EQ(first["endpoint"], "assistant");
  EXPECT_EQ(first["projectId"], "local-app");
  ASSERT_FALSE(first["events"].empty()) << first.dump();
  EXPECT_EQ(first["events"][0]["type"], "invocationStarted");
  EXPECT_EQ(first["events"][0]["provider_key"], "phone-llm");
  const Json& last = batches.back();
  ASSERT_TRUE(last.contains("terminal")) << last.dump();
  EXPECT_EQ(last["terminal"]["status"], "completed");
  EXPECT_EQ(last["traceId"], first["traceId"]);
  // The Server asked for host metrics: the phone's memory figures come along.
  ASSERT_TRUE(last.contains("hostMetrics")) << last.dump();
  EXPECT_GT(last["hostMetrics"]["processRssBytes"].get<std::uint64_t>(), 0u);

  ASSERT_EQ(gateway.call<void>("stop").code, 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, EmbeddedLiveMonitor, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         program_dialect_name);

}  // namespace embedded_live_monitor_end_to_end_test
}  // namespace wexo::testing
