// The bridge from the Server's monitor events and the gateway's own event queue to the screen
// event queue of the terminal UI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/launcher/monitor_bridge.hpp"
#include "common/json/reader.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace monitor_bridge_test {

protocol::AgentDescriptor agent(std::string id, std::string name) {
  protocol::AgentDescriptor descriptor;
  descriptor.id = std::move(id);
  descriptor.name = std::move(name);
  descriptor.metadata = json::read_json(R"({"capabilities":["chat"]})").value();
  return descriptor;
}

std::vector<std::string> agent_ids(const MonitorEvent& event) {
  std::vector<std::string> out;
  for (const MonitorAgent& entry : std::get<MonitorEvent::Agents>(event.payload).agents) out.push_back(entry.agent_id);
  std::sort(out.begin(), out.end());
  return out;
}

control::MonitorRuntimeTelemetry batch(std::string trace_id, bool terminal) {
  control::MonitorRuntimeTelemetry event;
  event.gateway_id = "g1";
  event.batch.trace_id = std::move(trace_id);
  event.batch.agent_id = "a1";
  event.batch.project_id = "project-7";
  event.batch.started_at_ms = 99;
  event.batch.events.push_back(telemetry::TraceInvocationStarted{"local", "chat", std::nullopt});
  if (terminal) event.batch.terminal = telemetry::RuntimeTelemetryTerminal{};
  return event;
}

template <class Kind>
const Kind* find(const std::vector<MonitorEvent>& events) {
  for (const MonitorEvent& event : events) {
    if (const auto* found = std::get_if<Kind>(&event.payload)) return found;
  }
  return nullptr;
}

TEST(MonitorBridge, ASecondConnectedListReplacesTheFirst) {
  ServerMonitorBridge bridge;
  (void)bridge.translate(control::MonitorGatewayConnected{"g1", {agent("a1", "One"), agent("a2", "Two")}});
  const auto events = bridge.translate(control::MonitorGatewayConnected{"g1", {agent("a3", "Three")}});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(agent_ids(events[0]), std::vector<std::string>{"g1/a3"});
  const auto& connection = std::get<MonitorEvent::Connection>(events[1].payload);
  EXPECT_EQ(connection.state, MonitorLinkState::Connected);
  EXPECT_EQ(connection.detail, std::nullopt);
}

TEST(MonitorBridge, TheLastGatewayLeavingLeavesNoAgentsAndTheStateDisconnected) {
  ServerMonitorBridge bridge;
  control::MonitorSnapshot snapshot;
  snapshot.gateways = {{"g1", {agent("a1", "One")}}, {"g2", {agent("b1", "Bee")}}};
  const auto first = bridge.translate(snapshot);
  EXPECT_EQ(agent_ids(first[0]), (std::vector<std::string>{"g1/a1", "g2/b1"}));

  const auto one_left = bridge.translate(control::MonitorGatewayDisconnected{"g2"});
  EXPECT_EQ(agent_ids(one_left[0]), std::vector<std::string>{"g1/a1"});
  EXPECT_EQ(std::get<MonitorEvent::Connection>(one_left[1].payload).state, MonitorLinkState::Connected);

  const auto none_left = bridge.translate(control::MonitorGatewayDisconnected{"g1"});
  ASSERT_EQ(none_left.size(), 2u);
  EXPECT_TRUE(agent_ids(none_left[0]).empty());
  const auto& connection = std::get<MonitorEvent::Connection>(none_left[1].payload);
  EXPECT_EQ(connection.detail, "Device Gateway g1 disconnected");
  EXPECT_EQ(connection.state, MonitorLinkState::Attention);
}

TEST(MonitorBridge, AnEnrollmentIsShownAndTheAgentsAreKept) {
  ServerMonitorBridge bridge;
  (void)bridge.translate(control::MonitorGatewayConnected{"g1", {agent("a1", "One")}});
  const Uuid enrollment = Uuid::new_v4();
  const auto events = bridge.translate(control::MonitorGatewayEnrolled{"g1", enrollment});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<MonitorEvent::DevicePaired>(events[0].payload).enrollment_id, enrollment);
  const auto later = bridge.translate(batch("t", false));
  EXPECT_EQ(find<MonitorEvent::InvocationStarted>(later)->agent_name, "One");
}

TEST(MonitorBridge, BatchesOfOneTraceShareTheirIdUntilTheTerminalBatch) {
  ServerMonitorBridge bridge;
  const auto first = bridge.translate(batch("t1", false));
  ASSERT_NE(find<MonitorEvent::InvocationStarted>(first), nullptr);
  const Uuid id = find<MonitorEvent::InvocationStarted>(first)->invocation_id;
  EXPECT_EQ(find<MonitorEvent::InvocationStarted>(first)->agent_name, "a1");  // no snapshot named it
  EXPECT_EQ(find<MonitorEvent::InvocationStarted>(first)->route_agent_id, "g1/a1");
  EXPECT_EQ(find<MonitorEvent::InvocationStarted>(first)->model, "local");
  EXPECT_EQ(find<MonitorEvent::InvocationStarted>(first)->started_at_ms, 99u);

  const auto last = bridge.translate(batch("t1", true));
  EXPECT_EQ(find<MonitorEvent::InvocationStarted>(last)->invocation_id, id);
  ASSERT_NE(find<MonitorEvent::InvocationFinished>(last), nullptr);
  EXPECT_EQ(find<MonitorEvent::InvocationFinished>(last)->invocation_id, id);
  EXPECT_EQ(find<MonitorEvent::InvocationFinished>(last)->end_kind, 0);
  EXPECT_EQ(bridge.open_invocations(), 0u);

  const auto again = bridge.translate(batch("t1", false));
  EXPECT_NE(find<MonitorEvent::InvocationStarted>(again)->invocation_id, id);
}

TEST(MonitorBridge, ABatchReportsOnlyWhatItCarries) {
  ServerMonitorBridge bridge;
  const auto plain = bridge.translate(batch("t", false));
  ASSERT_FALSE(plain.empty());
  const auto& context = std::get<MonitorEvent::ProjectContext>(plain[0].payload);
  EXPECT_EQ(context.project, "project-7");
  EXPECT_EQ(context.deployment, Uuid().to_string());
  EXPECT_EQ(find<MonitorEvent::Dropped>(plain), nullptr);
  EXPECT_EQ(find<MonitorEvent::InvocationIo>(plain), nullptr);
  EXPECT_EQ(find<MonitorEvent::HostMetrics>(plain), nullptr);

  auto full = batch("u", true);
  full.batch.dropped_events = 3;
  full.batch.root_input_summary = telemetry::TraceIoSummary{Json("hello"), false};
  full.batch.host_metrics = telemetry::RuntimeHostMetrics{1024, std::nullopt};
  full.batch.terminal->status = telemetry::RuntimeTelemetryTerminalStatus::cancelled;
  telemetry::TraceProviderStage stage;
  stage.stage = telemetry::ProviderStage::decode;
  full.batch.events.push_back(stage);
  const auto events = bridge.translate(full);
  EXPECT_EQ(find<MonitorEvent::Dropped>(events)->count, 3u);
  EXPECT_EQ(find<MonitorEvent::InvocationIo>(events)->input, Json("hello"));
  EXPECT_EQ(find<MonitorEvent::HostMetrics>(events)->process_rss_bytes, 1024u);
  EXPECT_EQ(find<MonitorEvent::Stage>(events)->stage, 6);
  EXPECT_NE(find<MonitorEvent::InvocationCancelled>(events), nullptr);
  EXPECT_EQ(find<MonitorEvent::InvocationFinished>(events), nullptr);
}

TEST(MonitorBridge, TheGatewayQueueReachesTheScreenWithoutItsAgentSnapshots) {
  wexo::testing::TestIo io;
  auto [gateway, gateway_rx] = MonitorEventQueue::create();
  auto [screen, screen_rx] = MonitorEventQueue::create();
  (void)gateway.push(MonitorEvent::Agents{{MonitorAgent{"local-agent", "Local", "k", "chat", "m", false}}});
  (void)gateway.push(MonitorEvent::Connection{std::nullopt, MonitorLinkState::Connected});
  (void)gateway.push(MonitorEvent::InvocationCancelled{Uuid::new_v4()});
  gateway = MonitorEventQueue::Sender(nullptr);  // the gateway's queue closes
  io.run(forward_gateway_events(std::move(gateway_rx), screen));
  std::vector<MonitorEvent> shown;
  while (auto next = screen_rx.try_recv().event) shown.push_back(std::move(*next));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].is<MonitorEvent::Connection>());
  EXPECT_TRUE(shown[1].is<MonitorEvent::InvocationCancelled>());
}

TEST(MonitorBridge, TheHubsEventsAndALagReachTheScreen) {
  wexo::testing::TestIo io;
  server::MonitorHub hub(64);
  auto [screen, screen_rx] = MonitorEventQueue::create();
  auto forwarding = io.spawn(forward_server_monitor_events(hub.subscribe(), screen));
  for (int i = 0; i < 70; ++i) hub.publish(control::MonitorGatewayEnrolled{"g1", Uuid::new_v4()});
  hub = server::MonitorHub(64);  // the last sender of the first broadcast is gone: the source closes
  ASSERT_EQ(forwarding.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::vector<MonitorEvent> shown;
  while (auto next = screen_rx.try_recv().event) shown.push_back(std::move(*next));
  ASSERT_FALSE(shown.empty());
  std::uint64_t paired = 0;
  std::uint64_t dropped = 0;
  for (const MonitorEvent& event : shown) {
    if (event.is<MonitorEvent::DevicePaired>()) ++paired;
    if (const auto* lost = std::get_if<MonitorEvent::Dropped>(&event.payload)) dropped += lost->count;
  }
  EXPECT_EQ(paired + dropped, 70u);
}

}  // namespace monitor_bridge_test
}  // namespace wexo::cli
