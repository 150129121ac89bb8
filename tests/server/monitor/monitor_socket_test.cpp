// One monitor client's stream over a real loopback WebSocket: the snapshot first, only the events
// of its scope, a catch-up snapshot after falling behind, client messages ignored, the client's
// close, and a credential that stops passing its check.
#include "server/monitor/monitor_socket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/json/reader.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/router/test_state.hpp"
#include "tests/support/running_server.hpp"

namespace wexo::server {
namespace monitor_socket_test {

namespace asio = boost::asio;
using net::WebSocket;
using net::WebSocketMessage;
using Kind = WebSocketMessage::Kind;

protocol::AgentDescriptor agent(std::string id) { return {std::move(id), "Agent", Json::object()}; }

control::ServerMonitorEvent telemetry(std::string gateway_id, std::string project_slug, std::string trace_id,
                                      std::size_t padding = 0) {
  control::MonitorRuntimeTelemetry event{std::move(gateway_id), {}};
  event.batch.project_id = std::move(project_slug);
  event.batch.trace_id = std::move(trace_id);
  event.batch.endpoint = std::string(padding, 'p');
  return event;
}

// A loopback server whose one route runs run_monitor_socket with the test's scope and check.
class MonitorStream {
 public:
  MonitorStream() : state_(wexo::testing::open_test_state(io, dir_)) {}
  ~MonitorStream() {
    if (server_) {
      server_->server.shutdown();
      server_->served.wait();
    }
    state_.database.close();
  }

  // Starts the route; every connection gets `scope` and the check.
  void serve(std::optional<MonitorScope> scope, async::Clock* clock = nullptr) {
    MonitorSocketContext context{state_, std::move(scope), {}};
    context.credential.clock = clock;
    context.credential.still_valid = [valid = valid_]() -> asio::awaitable<bool> { co_return valid->load(); };
    auto ended = ended_;
    server_.emplace(
        wexo::testing::start_server(io, [context, ended](net::HttpRequest) -> asio::awaitable<net::HttpResponse> {
          co_return net::accept_websocket([context, ended](WebSocket socket) -> asio::awaitable<void> {
            auto streaming = run_monitor_socket(std::move(socket), context);
            co_await std::move(streaming);
            ended->set_value();
          });
        }));
  }

  WebSocket connect(net::WebSocketOptions options = {}) {
    net::WebSocketClientOptions client;
    client.socket = options;
    auto connected =
        io.run(net::connect_websocket("ws://" + server_->server.local_address().to_string() + "/", std::move(client)));
    if (!connected) throw std::runtime_error(connected.error().message);
    return *connected;
  }
  // The next message's text; a failure or another kind fails the test.
  std::string next_text(WebSocket& socket) {
    auto message = io.run(socket.receive());
    EXPECT_TRUE(message.has_value()) << message.error().message;
    if (!message) return {};
    EXPECT_EQ(message->kind, Kind::text) << message->data;
    return message->data;
  }
  bool wait_ended() { return ended_future_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
  AppState& state() { return state_; }
  void set_valid(bool valid) { valid_->store(valid); }
  db::ProjectRecord add_app(std::string slug, std::string gateway_id) {
    db::NewProject project{
        .id = Uuid::new_v4(), .slug = std::move(slug), .name = "App", .gateway_id = std::move(gateway_id)};
    auto created = io.run(state_.database.create_project(std::move(project)));
    if (!created) throw std::runtime_error(created.error().debug());
    return *created;
  }

  wexo::testing::TestIo io;

 private:
  wexo::testing::TempDir dir_;
  AppState state_;
  std::shared_ptr<std::atomic<bool>> valid_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::promise<void>> ended_ = std::make_shared<std::promise<void>>();
  std::future<void> ended_future_ = ended_->get_future();
  std::optional<wexo::testing::RunningServer> server_;
};

std::string trace_of(const std::string& text) {
  auto value = json::read_json(text);
  if (!value || !value->contains("batch")) return {};
  return (*value)["batch"]["traceId"].get<std::string>();
}

TEST(MonitorSocket, SnapshotFirstThenOnlyTheScopesEventsWhateverTheClientSends) {
  MonitorStream stream;
  const db::ProjectRecord alpha = stream.add_app("alpha", "gw-alpha");
  stream.add_app("beta", "gw-beta");
  stream.serve(MonitorScope{{alpha.id}, {alpha.slug}});
  const MonitorHub& hub = stream.state().monitor;
  hub.publish(control::MonitorGatewayConnected{"gw-beta", {agent("b")}});  // connected, not the client's

  WebSocket client = stream.connect();
  EXPECT_EQ(stream.next_text(client), R"({"type":"snapshot","gateways":[]})");

  hub.publish(control::MonitorGatewayConnected{"gw-beta", {agent("b2")}});
  hub.publish(telemetry("gw-alpha", "beta", "of-beta"));
  hub.publish(control::MonitorGatewayDisconnected{"gw-beta"});
  hub.publish(telemetry("gw-beta", "alpha", "of-alpha"));
  EXPECT_EQ(trace_of(stream.next_text(client)), "of-alpha");

  // Text, binary and pings from the client change nothing.
  ASSERT_TRUE(stream.io.run(client.send_text("hello")));
  ASSERT_TRUE(stream.io.run(client.send_binary("\x01")));
  ASSERT_TRUE(stream.io.run(client.send_ping("p")));
  hub.publish(telemetry("gw-x", "beta", "of-beta-again"));
  hub.publish(control::MonitorGatewayConnected{"gw-alpha", {agent("a")}});
  EXPECT_EQ(stream.next_text(client), R"({"type":"gatewayConnected","gateway_id":"gw-alpha","agents":[]})");
  hub.publish(control::MonitorGatewayDisconnected{"gw-alpha"});
  EXPECT_EQ(stream.next_text(client), R"({"type":"gatewayDisconnected","gateway_id":"gw-alpha"})");
}

TEST(MonitorSocket, AClientBehindTheHubGetsOneSnapshotThenTheOldestEventsStillHeld) {
  MonitorStream stream;
  stream.serve(std::nullopt);
  const MonitorHub& hub = stream.state().monitor;
  hub.publish(control::MonitorGatewayConnected{"gw-1", {agent("a")}});
  // The client holds one message at a time and, after the first snapshot, reads nothing for now.
  net::WebSocketOptions slow;
  slow.receive_queue = 1;
  WebSocket client = stream.connect(slow);
  // The stream subscribes before it takes this snapshot: whatever is published next reaches it.
  EXPECT_EQ(
      stream.next_text(client),
      R"({"type":"snapshot","gateways":[{"gatewayId":"gw-1","agents":[{"id":"a","name":"Agent","metadata":{}}]}]})");

  // Far more than the sockets and buffers between the two can hold, then more than the hub keeps:
  // the stream is stuck in a send while the hub moves on.
  constexpr int kBig = 48;
  const int small = static_cast<int>(hub.event_capacity()) * 3;
  for (int i = 0; i < kBig; ++i) hub.publish(telemetry("gw-1", "app", "big-" + std::to_string(i), 1024 * 1024));
  for (int i = 0; i < small; ++i) hub.publish(telemetry("gw-1", "app", "small-" + std::to_string(i)));
  hub.publish(control::MonitorGatewayDisconnected{"gw-1"});
  const int total = kBig + small + 1;

  // The index of an event, -1 for a snapshot.
  auto index_of = [&](const std::string& text) {
    if (text.starts_with(R"({"type":"snapshot")")) return -1;
    if (text.starts_with(R"({"type":"gatewayDisconnected")")) return total - 1;
    const std::string trace = trace_of(text);
    if (trace.starts_with("big-")) return std::stoi(trace.substr(4));
    if (trace.starts_with("small-")) return kBig + std::stoi(trace.substr(6));
    ADD_FAILURE() << "unexpected message " << text.substr(0, 120);
    return total;
  };

  // Events in order from the first. Where the stream fell behind, one snapshot of the map at that
  // moment stands in for the events it skipped, and the oldest events still held follow it; when it
  // caught up depends on the machine's speed (it may fall behind again while a snapshot is sent), so
  // only that order is checked: never a gap without a snapshot, never an event twice, and the last
  // one arrives.
  int expected = 0;
  int snapshots = 0;
  bool snapshot_due = false;
  while (expected < total) {
    const std::string text = stream.next_text(client);
    const int index = index_of(text);
    if (index == -1) {
      const bool connected = text.find("gw-1") != std::string::npos;
      EXPECT_TRUE(connected || text == R"({"type":"snapshot","gateways":[]})") << text.substr(0, 200);
      ++snapshots;
      snapshot_due = true;
      continue;
    }
    ASSERT_GE(index, expected) << "an event came twice or out of order";
    if (index > expected) {
      ASSERT_TRUE(snapshot_due) << "events " << expected << " to " << index - 1 << " were skipped";
    }
    snapshot_due = false;
    expected = index + 1;
  }
  EXPECT_GE(snapshots, 1) << "the stream never fell behind the hub";
  // Nothing else was queued: the next event comes right after.
  hub.publish(telemetry("gw-1", "app", "after"));
  EXPECT_EQ(trace_of(stream.next_text(client)), "after");
}

TEST(MonitorSocket, TheClientsCloseEndsTheStreamWithOnlyTheSocketsAnswer) {
  MonitorStream stream;
  stream.serve(std::nullopt);
  WebSocket client = stream.connect();
  EXPECT_EQ(stream.next_text(client), R"({"type":"snapshot","gateways":[]})");
  std::optional<net::WebSocketCloseStatus> going(std::in_place, net::WebSocketCloseStatus{4001, "bye"});
  ASSERT_TRUE(stream.io.run(client.close(std::move(going))));
  auto answer = stream.io.run(client.receive());
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->kind, Kind::close);
  EXPECT_EQ(answer->close_code, std::optional<std::uint16_t>(4001)) << "the echo of the client's own close";
  EXPECT_TRUE(stream.wait_ended());
}

TEST(MonitorSocket, ACredentialFailingItsCheckClosesTheStreamWith1008) {
  async::ManualClock clock;
  MonitorStream stream;
  stream.serve(std::nullopt, &clock);
  const MonitorHub& hub = stream.state().monitor;
  WebSocket client = stream.connect();
  EXPECT_EQ(stream.next_text(client), R"({"type":"snapshot","gateways":[]})");

  // A check that passes changes nothing.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(kSocketCredentialRecheck);
  hub.publish(telemetry("gw-1", "app", "still-here"));
  EXPECT_EQ(trace_of(stream.next_text(client)), "still-here");

  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stream.set_valid(false);
  clock.advance(kSocketCredentialRecheck - std::chrono::seconds(1));
  hub.publish(telemetry("gw-1", "app", "before-the-check"));
  EXPECT_EQ(trace_of(stream.next_text(client)), "before-the-check");
  clock.advance(std::chrono::seconds(1));
  auto closed = stream.io.run(client.receive());
  ASSERT_TRUE(closed.has_value()) << closed.error().message;
  EXPECT_EQ(closed->kind, Kind::close);
  EXPECT_EQ(closed->close_code, std::optional<std::uint16_t>(1008));
  EXPECT_TRUE(stream.wait_ended());
}

}  // namespace monitor_socket_test
}  // namespace wexo::server
