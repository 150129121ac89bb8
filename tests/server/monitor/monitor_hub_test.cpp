// The monitor hub: the map of connected gateways behind snapshots, the broadcast with its lag
// reports, and the text of the events and snapshots it hands out.
#include "server/monitor/monitor_hub.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "common/json/value.hpp"
#include "common/uuid.hpp"

namespace wexo::server {
namespace monitor_hub_test {

using control::MonitorGatewayConnected;
using control::MonitorGatewayDisconnected;
using control::MonitorGatewayEnrolled;
using control::MonitorRuntimeTelemetry;
using protocol::AgentDescriptor;

// Publishes hand-made gateway events to a hub and checks what comes of them in two places: the
// map, read back through snapshot and connected_agents, and the events taken from subscriptions.
// The map checks flatten a snapshot with listed(), so one comparison covers the order of gateways
// and of their agents. Receivers are polled with try_receive, so a drained queue shows up as an
// error value and no test has to wait. The encoding test compares whole JSON strings, so key names
// and key order count.
AgentDescriptor agent(std::string id, std::string name = "Main") {
  return {std::move(id), std::move(name), Json::object()};
}

// The gateway ids of a snapshot, in its order, with each gateway's agent ids.
std::vector<std::pair<std::string, std::vector<std::string>>> listed(const control::MonitorSnapshot& snapshot) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& gateway : snapshot.gateways) {
    std::vector<std::string> ids;
    for (const auto& a : gateway.agents) ids.push_back(a.id);
    out.emplace_back(gateway.gateway_id, std::move(ids));
  }
  return out;
}

using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;

TEST(MonitorHub, TheMapFollowsConnectsAndDisconnectsOnly) {
  MonitorHub hub(8);
  // Nobody listens: the connect still reaches the map.
  hub.publish(MonitorGatewayConnected{"gw-b", {agent("one")}});
  EXPECT_EQ(listed(hub.snapshot()), (Listing{{"gw-b", {"one"}}}));

  auto events = hub.subscribe();
  hub.publish(MonitorGatewayConnected{"gw-a", {agent("first")}});
  hub.publish(MonitorGatewayConnected{"gw-a2", {}});
  // A second connect of the same gateway replaces its agent list instead of adding to it: "first"
  // is gone afterwards and the count stays at 3.
  hub.publish(MonitorGatewayConnected{"gw-a", {agent("second"), agent("third")}});
  hub.publish(MonitorGatewayEnrolled{"gw-a", Uuid::new_v4()});
  // Telemetry names a gateway that never connected; gw-z must not enter the map because of it.
  hub.publish(MonitorRuntimeTelemetry{"gw-z", {}});
  hub.publish(MonitorGatewayDisconnected{"gw-unknown"});
  // The snapshot is ordered by gateway id, not by time of connection: gw-b connected first yet
  // comes last. A gateway without agents, gw-a2, is still listed.
  EXPECT_EQ(listed(hub.snapshot()), (Listing{{"gw-a", {"second", "third"}}, {"gw-a2", {}}, {"gw-b", {"one"}}}));
  EXPECT_EQ(hub.connected_gateway_count(), 3u);

  // Every event went out, in order, the unknown disconnect too.
  std::vector<std::size_t> kinds;
  for (;;) {
    auto received = events.try_receive();
    if (!received) {
      EXPECT_EQ(received.error().kind, async::BroadcastError::Kind::empty);
      break;
    }
    kinds.push_back((*received)->index());
  }
  // The numbers are positions in the event variant: 1 connect, 2 disconnect, 3 enrolled, 4
  // telemetry. Reordering its alternatives breaks this line. The connect of gw-b is absent because
  // it was published before the subscription.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 1, 1, 3, 4, 2}));

  hub.publish(MonitorGatewayDisconnected{"gw-a"});
  EXPECT_EQ(listed(hub.snapshot()), (Listing{{"gw-a2", {}}, {"gw-b", {"one"}}}));
  // A gateway that is not connected gives nullopt, which differs from the empty list of a
  // connected one.
  EXPECT_EQ(hub.connected_agents("gw-a"), std::nullopt);
  ASSERT_TRUE(hub.connected_agents("gw-b").has_value());
  EXPECT_EQ(hub.connected_agents("gw-b")->size(), 1u);
}

TEST(MonitorHub, ReceiversShareOneEventAndSeeTheMapAlreadyChanged) {
  MonitorHub hub(64);
  MonitorHub copy = hub;  // copies share the hub
  auto first = hub.subscribe();
  auto second = copy.subscribe();
  copy.publish(MonitorGatewayConnected{"gw-1", {agent("main")}});
  auto a = first.try_receive();
  auto b = second.try_receive();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->get(), b->get()) << "one immutable event for every receiver";
  ASSERT_TRUE(std::holds_alternative<MonitorGatewayConnected>(**a));
  // Having received the connect, a snapshot holds it.
  EXPECT_EQ(listed(hub.snapshot()), (Listing{{"gw-1", {"main"}}}));
}

TEST(MonitorHub, AReceiverTooFarBehindIsToldHowManyItMissedThenGetsTheOldestKept) {
  MonitorHub hub(8);
  // The hub was built with 8 but reports 64; the lag numbers below rest on this value.
  ASSERT_EQ(hub.event_capacity(), 64u);
  auto events = hub.subscribe();
  for (int i = 0; i < 100; ++i) hub.publish(MonitorGatewayDisconnected{"gw-" + std::to_string(i)});
  auto lag = events.try_receive();
  ASSERT_FALSE(lag.has_value());
  // 100 events were published and 64 are kept, so 100 - 64 = 36 are lost, gw-0 to gw-35. After the
  // report the receiver continues at gw-36.
  EXPECT_EQ(lag.error(), (async::BroadcastError{async::BroadcastError::Kind::lagged, 36}));
  auto oldest = events.try_receive();
  ASSERT_TRUE(oldest.has_value());
  EXPECT_EQ(std::get<MonitorGatewayDisconnected>(**oldest).gateway_id, "gw-36");
}

TEST(MonitorEventText, ConnectAndSnapshotAndEnrollment) {
  MonitorHub hub(8);
  const control::ServerMonitorEvent connected = MonitorGatewayConnected{"gw-1", {agent("main", "Main")}};
  EXPECT_EQ(control::encode_server_monitor_event(connected),
            R"({"type":"gatewayConnected","gateway_id":"gw-1","agents":[{"id":"main","name":"Main","metadata":{}}]})");
  hub.publish(connected);
  // A snapshot spells the key gatewayId, while the single events spell it gateway_id.
  EXPECT_EQ(
      control::encode_server_monitor_event(hub.snapshot()),
      R"({"type":"snapshot","gateways":[{"gatewayId":"gw-1","agents":[{"id":"main","name":"Main","metadata":{}}]}]})");
  EXPECT_EQ(control::encode_server_monitor_event(control::MonitorSnapshot{}), R"({"type":"snapshot","gateways":[]})");

  // Parsed from upper case on purpose: the encoded text must come out in lower case.
  const Uuid enrollment = Uuid::parse("6F9619FF-8B86-D011-B42D-00CF4FC964FF").value();
  EXPECT_EQ(control::encode_server_monitor_event(MonitorGatewayEnrolled{"gw-1", enrollment}),
            R"({"type":"gatewayEnrolled","gateway_id":"gw-1","enrollment_id":"6f9619ff-8b86-d011-b42d-00cf4fc964ff"})");
  EXPECT_EQ(control::encode_server_monitor_event(MonitorGatewayDisconnected{"gw-1"}),
            R"({"type":"gatewayDisconnected","gateway_id":"gw-1"})");
}

}  // namespace monitor_hub_test
}  // namespace wexo::server
