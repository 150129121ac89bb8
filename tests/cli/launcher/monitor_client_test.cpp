// The monitor client task against scripted Servers on 127.0.0.1: what it sends, what it reports to
// the terminal UI's queue, what reaches the forwarder, and its pauses on an injected clock.
#include "cli/launcher/monitor_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "common/async/clock.hpp"
#include "common/token_prefixes.hpp"
#include "gateway/session/stored_session.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_io.hpp"
#include "tests/support/tls_fixtures.hpp"
#include "tests/support/websocket_peer.hpp"

namespace wexo::cli {
namespace monitor_client_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using server::monitor_client::connect_runtime_monitor;
using wexo::testing::PeerStep;
using wexo::testing::ScriptedWebSocketPeer;
using State = MonitorLinkState;

// Detail text that goes with State::Attention when an attempt starts. Events come off the queue in
// order, so a test has to consume this one before it can look at the outcome of the attempt.
constexpr std::string_view kConnecting = "Connecting to Wexo Server";
constexpr std::string_view kSnapshot = R"({"type":"snapshot","gateways":[{"gatewayId":"gw-1","agents":[]}]})";

// Builds a gatewayDisconnected frame; "gw-1" gives a gateway_id of "gw-1". The id is pasted in
// without JSON escaping, so pass plain ids without quotes or backslashes. The field is spelled
// gateway_id here, while the gateways inside kSnapshot use gatewayId.
std::string disconnected(std::string_view gateway) {
  return std::string(R"({"type":"gatewayDisconnected","gateway_id":")") + std::string(gateway) + "\"}";
}

// The Server address of a scripted peer: "http://127.0.0.1:PORT".
std::string http_address(const ScriptedWebSocketPeer& peer) { return "http" + peer.url("").substr(2); }

// Polls `done` on the calling thread until it returns true or the limit has passed. The condition
// is tested before the time, so one that already holds succeeds even with a zero limit. `done` may
// run many times, and next() relies on it stopping at the first true result.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A forwarder that records what it receives; with `stop_at_once` it ends before reading anything.
struct RecordingForwarder {
  // Guards `events`, which the forwarder coroutine appends to on an io thread while the test
  // thread copies it through seen().
  std::mutex mutex;
  std::vector<control::ServerMonitorEvent> events;
  // Set as the coroutine's last access to this object. stop() waits for it, because after that the
  // fixture can be destroyed without the coroutine still using it.
  std::atomic<bool> ended{false};
  // A plain bool that the coroutine reads without a lock, so set it before start().
  bool stop_at_once = false;

  MonitorForwarderStart start() {
    // The coroutine reaches `this` through the closure rather than through its own frame, so both
    // the closure and this object must outlive it. The queue sender is ignored: whatever a test
    // finds in the queue did not come from this forwarder.
    return [this](ServerMonitorEvents::Receiver receiver, MonitorEventQueue::Sender) -> asio::awaitable<void> {
      while (!stop_at_once) {
        auto received = co_await receiver.receive();
        // A closed broadcast is the normal end of the loop. Other receive errors skip one turn and
        // keep reading, so a single failed read is not mistaken for the end of the client.
        if (!received && received.error().kind == async::BroadcastError::Kind::closed) break;
        if (!received) continue;
        // Locked after the co_await and released before the next one. A coroutine may resume on
        // another thread, and a std::mutex must be unlocked by the thread that locked it.
        std::lock_guard lock(mutex);
        events.push_back(std::move(*received));
      }
      ended = true;
    };
  }
  std::vector<control::ServerMonitorEvent> seen() {
    // Returns a copy made under the lock, so the caller can index it freely. Two calls may return
    // different lengths while the forwarder is still running.
    std::lock_guard lock(mutex);
    return events;
  }
};

// Runs one client per test as a coroutine on a strand, while the test thread reads its queue and
// moves the manual clock. The usual order is start(), then the expected events, expect_pause()
// wherever the client sleeps, and stop(). Checks on what a peer received are often made after
// stop(), when no further attempt can change them.
class MonitorClient : public ::testing::Test {
 protected:
  // Also covers tests that leave early through a failed ASSERT, which would otherwise destroy the
  // fixture under a running client. After an explicit stop() it does nothing.
  void TearDown() override { stop(); }

  // Runs the client on a strand of the test's io, so that the test can cancel it safely.
  void start(std::string address, MonitorCredentialSource credential) {
    MonitorClientOptions options;
    options.clock = &clock;
    auto [sender, receiver] = MonitorEventQueue::create();
    queue.emplace(std::move(receiver));
    // The completion handler shares ownership of the promise, since it runs long after this
    // function has returned. It discards the exception, so `ended` tells that the task finished
    // but not how.
    auto done = std::make_shared<std::promise<void>>();
    ended = done->get_future();
    asio::co_spawn(
        strand,
        run_monitor_client(std::move(address), std::move(credential), std::move(sender), forwarder.start(), options),
        asio::bind_cancellation_slot(cancel.slot(), [done](std::exception_ptr) { done->set_value(); }));
  }
  void stop() {
    // The future is invalid before start() and after an earlier stop(), which makes repeated calls
    // harmless.
    if (!ended.valid()) return;
    // A cancellation_signal is not thread-safe, so the emit is posted to the strand the client
    // runs on instead of being called from the test thread.
    asio::post(strand, [this] { cancel.emit(asio::cancellation_type::terminal); });
    // Nobody advances the clock here, so a client in the middle of a pause has to be woken by the
    // cancellation. The ten seconds are real time and keep a hung client from blocking the test
    // run.
    EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
    ended = {};
    // The closed broadcast ends the forwarder, which refers to the fixture.
    EXPECT_TRUE(eventually([&] { return forwarder.ended.load(); }));
  }

  // The next Connection event the client queued.
  MonitorEvent::Connection next() {
    std::optional<MonitorEvent> event;
    EXPECT_TRUE(eventually([&] {
      // The predicate removes an event as it polls. Nothing is lost, because polling stops at the
      // first one found and that event stays in `event`.
      event = queue->try_recv().event;
      return event.has_value();
    })) << "no event was queued";
    // The failure is already recorded at this point. The placeholder gives the caller something to
    // compare, so its own checks can go on without reading an empty optional.
    if (!event) return {std::string("<none>"), State::Waiting};
    auto* connection = std::get_if<MonitorEvent::Connection>(&event->payload);
    EXPECT_NE(connection, nullptr);
    return connection == nullptr ? MonitorEvent::Connection{} : *connection;
  }
  // Takes one event off the queue and compares both parts. Passing nullopt demands an event
  // without detail; it does not skip the comparison.
  void expect_next(State state, std::optional<std::string_view> detail) {
    const MonitorEvent::Connection event = next();
    EXPECT_EQ(event.state, state) << event.detail.value_or("<no detail>");
    EXPECT_EQ(event.detail, detail ? std::optional<std::string>(*detail) : std::nullopt);
  }
  // Waits until the client pauses, checks the pause's length and ends it.
  void expect_pause(std::chrono::seconds length) {
    // The clock may move only once the client is asleep on it. Advanced earlier, it would leave
    // the client computing its deadline from the later time and sleeping with nobody left to wake
    // it.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(*clock.next_deadline() - clock.steady_now(), length);
    clock.advance(length);
  }
  // Shows the queue at this instant. It proves that nothing was queued only if the test has first
  // seen that the client got past the step in question.
  bool queue_is_empty() { return queue->queued() == 0; }

  // Declared first and therefore destroyed last: the strand is built on its executor. Its threads
  // still run while the other members are destroyed, which is why stop() waits for both the client
  // and the forwarder.
  wexo::testing::TestIo io;
  asio::strand<asio::any_io_executor> strand = asio::make_strand(io.executor());
  async::ManualClock clock;
  RecordingForwarder forwarder;
  asio::cancellation_signal cancel;
  std::optional<MonitorEventQueue::Receiver> queue;
  std::future<void> ended;
};

TEST_F(MonitorClient, ConnectsWithTheTrimmedKeyAndHandsTheSnapshotOn) {
  ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::send_text(std::string(kSnapshot))}});
  start(http_address(peer), MonitorKeySource{" abc\n"});
  expect_next(State::Attention, kConnecting);
  expect_next(State::Connected, std::nullopt);
  ASSERT_TRUE(eventually([&] { return forwarder.seen().size() == 1; }));
  // Copies the snapshot out, because seen() returns a temporary that is gone at the end of this
  // statement.
  const auto snapshot = std::get<control::MonitorSnapshot>(forwarder.seen()[0]);
  ASSERT_EQ(snapshot.gateways.size(), 1u);
  EXPECT_EQ(snapshot.gateways[0].gateway_id, "gw-1");

  const std::vector<net::HttpRequest> upgrades = peer.upgrade_requests();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/v1/runtime-monitor/connect");
  EXPECT_EQ(upgrades[0].headers.get("Authorization"), "Bearer abc");
  // The key travels in the Authorization header and not as a WebSocket subprotocol as well.
  EXPECT_FALSE(upgrades[0].headers.contains("Sec-WebSocket-Protocol"));
  stop();
}

TEST_F(MonitorClient, AKeyWithALineBreakInsideIsRefusedBeforeAnyConnection) {
  // The handler does nothing; the server is there so that accepted() can count connections.
  wexo::testing::RawServer server([](wexo::testing::RawConnection&) {});
  // Trimming cannot help here, since the break sits between two letters. The direct call gives the
  // bare error text, and the client below must report the same text without a "connection failed"
  // prefix.
  auto refused = io.run(connect_runtime_monitor(server.url(), "a\nb"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "runtime monitor credential is invalid");

  start(server.url(), MonitorKeySource{"a\nb"});
  expect_next(State::Attention, kConnecting);
  expect_next(State::Attention, "runtime monitor credential is invalid");
  expect_pause(2s);
  // The second connecting event shows that the first attempt is completely over, so a count of
  // zero below is not just a connection that has yet to arrive.
  expect_next(State::Attention, kConnecting);
  stop();
  EXPECT_EQ(server.accepted(), 0u);
}

TEST_F(MonitorClient, AnEmptyKeyIsStillSentAsBearerAndARefusalIsRetriedEveryTwoSeconds) {
  std::mutex mutex;
  std::vector<std::string> requests;
  wexo::testing::RawServer server([&](wexo::testing::RawConnection& connection) {
    std::string request = connection.read_until("\r\n\r\n");
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
    }
    connection.send_all("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  // Two spaces trim down to an empty key. The client does not treat that as a missing credential:
  // it still connects and lets the server decide.
  start(server.url(), MonitorKeySource{"  "});
  for (int attempt = 0; attempt < 2; ++attempt) {
    expect_next(State::Attention, kConnecting);
    const MonitorEvent::Connection refused = next();
    EXPECT_EQ(refused.state, State::Attention);
    EXPECT_TRUE(refused.detail.value_or("").starts_with("runtime monitor connection failed: ")) << *refused.detail;
    expect_pause(2s);
  }
  stop();
  std::lock_guard lock(mutex);
  // At least two rather than exactly two: ending the second pause releases a third attempt, which
  // may reach the server before stop() takes effect.
  ASSERT_GE(requests.size(), 2u);
  // The value is "Bearer " and an empty credential; HTTP drops the trailing space as white space
  // around a field value, so it may come out without it.
  const bool sent = requests[0].find("\r\nAuthorization: Bearer \r\n") != std::string::npos ||
                    requests[0].find("\r\nAuthorization: Bearer\r\n") != std::string::npos;
  EXPECT_TRUE(sent) << requests[0];
  EXPECT_EQ(requests[0].find("Sec-WebSocket-Protocol"), std::string::npos);
}

TEST_F(MonitorClient, ARefusedHandshakeNeverShowsTheKey) {
  ScriptedWebSocketPeer peer(io.executor(), {.refuse_status = 401});
  const std::string key = "wexo_pk_monitor-key-that-must-stay-hidden";
  start(http_address(peer), MonitorKeySource{key});
  expect_next(State::Attention, kConnecting);
  const MonitorEvent::Connection refused = next();
  EXPECT_TRUE(refused.detail.value_or("").starts_with("runtime monitor connection failed: ")) << *refused.detail;
  // Searches for a fragment from the middle of the key, so a detail that shows part of it fails
  // too.
  EXPECT_EQ(refused.detail->find("monitor-key"), std::string::npos);
  expect_pause(2s);
  expect_next(State::Attention, kConnecting);
  stop();
  // The full key did go out in the request. Without this check, its absence from the detail could
  // simply mean that it was never used.
  EXPECT_EQ(peer.upgrade_requests().at(0).headers.get("Authorization"), "Bearer " + key);
}

TEST_F(MonitorClient, AnUnsupportedSchemeIsReportedAfterEveryConnectingEvent) {
  // The scheme is rejected from the address text, so this test needs no peer. Two rounds show that
  // even an error that cannot go away by itself is retried with the same pause.
  start("ftp://h", MonitorKeySource{"k"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    expect_next(State::Attention, kConnecting);
    expect_next(State::Attention, "server address scheme ftp is not supported");
    expect_pause(2s);
  }
  stop();
}

TEST_F(MonitorClient, APingIsAnsweredWithItsPayloadAndQueuesNothing) {
  ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::send_ping("are you there"), PeerStep::receive()},
                                             .socket = {.report_pings = true}});
  start(http_address(peer), MonitorKeySource{"k"});
  expect_next(State::Attention, kConnecting);
  expect_next(State::Connected, std::nullopt);
  // The pong carries the ping's payload. Once it has arrived the client has handled the ping, so
  // the empty queue checked below means "no event" and not "no event yet".
  ASSERT_TRUE(eventually([&] {
    for (const net::WebSocketMessage& message : peer.received()) {
      if (message.kind == net::WebSocketMessage::Kind::pong) return message.data == "are you there";
    }
    return false;
  }));
  EXPECT_TRUE(queue_is_empty());
  EXPECT_TRUE(forwarder.seen().empty());
  stop();
}

TEST_F(MonitorClient, ACloseQueuesNothingAndTheNextAttemptFollowsTwoSecondsLater) {
  ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::close(1000, "bye")}});
  start(http_address(peer), MonitorKeySource{"k"});
  expect_next(State::Attention, kConnecting);
  expect_next(State::Connected, std::nullopt);
  expect_pause(2s);
  // Events are read in order, so a report about the close would turn up here in place of the
  // connecting event.
  expect_next(State::Attention, kConnecting);
  expect_next(State::Connected, std::nullopt);
  stop();
}

TEST_F(MonitorClient, AMalformedFrameEndsTheConnectionAfterTheEventsBeforeIt) {
  // Four frames: a snapshot, a good disconnect for gw-1, a disconnect without its gateway_id, and
  // a good one for gw-2. The last must not be delivered, because the third ends the connection.
  ScriptedWebSocketPeer peer(
      io.executor(), {.script = {PeerStep::send_text(std::string(kSnapshot)), PeerStep::send_text(disconnected("gw-1")),
                                 PeerStep::send_text(R"({"type":"gatewayDisconnected"})"),
                                 PeerStep::send_text(disconnected("gw-2"))}});
  start(http_address(peer), MonitorKeySource{"k"});
  expect_next(State::Attention, kConnecting);
  expect_next(State::Connected, std::nullopt);
  expect_next(State::Attention, "runtime monitor event could not be decoded: missing field `gateway_id`");
  // The forwarder drains the broadcast on its own task: the events before the bad frame may reach
  // it just after the state does.
  ASSERT_TRUE(eventually([&] { return forwarder.seen().size() >= 2; }));
  const std::vector<control::ServerMonitorEvent> seen = forwarder.seen();
  // The wait above accepts two or more; this pins the number to two, so an event from the frame
  // after the bad one would fail the test.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<control::MonitorSnapshot>(seen[0]));
  EXPECT_EQ(std::get<control::MonitorGatewayDisconnected>(seen[1]).gateway_id, "gw-1");
  expect_pause(2s);
  expect_next(State::Attention, kConnecting);
  expect_next(State::Connected, std::nullopt);
  // The peer plays its script again for the second connection: two events from the first plus two
  // from the second make four, and index 2 is the new snapshot.
  ASSERT_TRUE(eventually([&] { return forwarder.seen().size() == 4; })) << "the new connection starts afresh";
  EXPECT_TRUE(std::holds_alternative<control::MonitorSnapshot>(forwarder.seen()[2]));
  stop();
}

TEST_F(MonitorClient, AStoredSessionWithoutDeviceTokenWaitsUntilOneIsStored) {
  wexo::testing::TempDir dir;
  ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::send_text(std::string(kSnapshot))}});
  auto store = runtime::SqliteRuntimeStore::open(dir.path() / "runtime.sqlite");
  ASSERT_TRUE(store.has_value()) << store.error().message();
  const std::string session_key = gateway::gateway_session_state_key("default", http_address(peer)).value();
  const gateway::GatewaySessionStore sessions{session_key, *store, false};
  auto record =
      gateway::GatewaySessionRecord::create(gateway::MachineIdentity::generate().value(), 1'700'000'000).value();
  // Saved before the client starts, so it finds a session that exists but has no device token, not
  // an empty store.
  ASSERT_TRUE(gateway::save_stored_gateway_session(sessions, record).has_value());

  start(http_address(peer), StoredSessionSource{session_key, *store});
  // While it waits for a token the client looks again every second, not every two as after a
  // failed attempt, and it queues a Waiting event each time.
  for (int second = 0; second < 3; ++second) {
    expect_next(State::Waiting, "Waiting for Guest project monitor authorization");
    expect_pause(1s);
  }
  EXPECT_TRUE(peer.upgrade_requests().empty());

  // Consume this event before saving the token. It shows that the client has finished this round's
  // look at the store, so the new record is picked up after the next one-second pause.
  expect_next(State::Waiting, "Waiting for Guest project monitor authorization");
  record.gateway_id = "gw-1";
  record.device_token = std::string(kGatewayCredentialPrefix).append(40, 'd');
  record.token_generation = 1;
  ASSERT_TRUE(gateway::save_stored_gateway_session(sessions, record).has_value());
  expect_pause(1s);
  expect_next(State::Attention, kConnecting);
  expect_next(State::Connected, std::nullopt);
  ASSERT_TRUE(eventually([&] { return forwarder.seen().size() == 1; }));
  // The bearer value is the stored device token, which the client read from the store by itself.
  EXPECT_EQ(peer.upgrade_requests().at(0).headers.get("Authorization"), "Bearer " + *record.device_token);
  stop();
}

TEST_F(MonitorClient, AnEndedForwarderEndsTheTaskAfterItsPause) {
  forwarder.stop_at_once = true;
  start("ftp://h", MonitorKeySource{"k"});
  expect_next(State::Attention, kConnecting);
  expect_next(State::Attention, "server address scheme ftp is not supported");
  ASSERT_TRUE(eventually([&] { return forwarder.ended.load(); }));
  // The forwarder is already gone, but the manual clock has not moved, so the client must still be
  // in its two-second pause.
  EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout) << "it ends only after the pause";
  expect_pause(2s);
  // The task ends without being cancelled. TearDown still calls stop(), which then finds the
  // future ready.
  EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(queue_is_empty()) << "no further attempt";
}

// ---- Safe forms -----------------------------------------------------------------------------------

TEST_F(MonitorClient, PlainWsToAnotherMachineIsRefusedBeforeAnyConnection) {
  // The host lies in a range reserved for documentation. The refusal is decided from the address,
  // before the key could travel unencrypted.
  auto refused = io.run(connect_runtime_monitor("http://192.0.2.1:6790", "k"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "runtime monitor connection failed: remote Wexo Server addresses must use https so the monitor credential "
            "is encrypted");

  // A single label counts as this machine only when every address it resolves to is loopback.
  server::monitor_client::MonitorConnectOptions options;
  // Stands in for name lookup and returns one loopback and one remote address for the same name.
  // Accepting the name because of the first would let the key go to the second in clear text.
  options.resolver = [](const std::string&, std::uint16_t port) -> Result<std::vector<SocketAddress>, std::string> {
    return std::vector<SocketAddress>{SocketAddress{asio::ip::make_address("127.0.0.1"), port},
                                      SocketAddress{asio::ip::make_address("192.0.2.1"), port}};
  };
  auto mixed = io.run(connect_runtime_monitor("http://monitorhost:6790", "k", options));
  ASSERT_FALSE(mixed.has_value());
  EXPECT_TRUE(mixed.error().ends_with("must use https so the monitor credential is encrypted")) << mixed.error();
}

TEST_F(MonitorClient, TheHandshakeHasTheWebSocketClientsDeadline) {
  // Accepts and then stays silent for up to 20 seconds, far longer than the 200 ms deadline, so it
  // is the client that gives up first.
  wexo::testing::RawServer silent([](wexo::testing::RawConnection& connection) { connection.wait_closed(20s); });
  server::monitor_client::MonitorConnectOptions options;
  options.handshake_timeout = 200ms;
  auto timed_out = io.run(connect_runtime_monitor(silent.url(), "k", options));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), "runtime monitor connection failed: the WebSocket handshake timed out");
}

TEST_F(MonitorClient, WssVerifiesTheServersCertificate) {
  // The certificate is made for the very host the client connects to, so the refusal comes from
  // the missing trust in its issuer and not from a wrong name.
  const auto identity = wexo::testing::make_test_identity("127.0.0.1");
  ScriptedWebSocketPeer peer(io.executor(),
                             {.script = {PeerStep::send_text(std::string(kSnapshot))}, .tls = identity.server_tls()});
  // Swaps the three letters "wss" for "https" and keeps the rest, since the client takes the
  // address in its http form.
  const std::string address = "https" + peer.url().substr(std::string_view("wss").size());
  auto refused = io.run(connect_runtime_monitor(address, "k"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("runtime monitor connection failed: ")) << refused.error();
  // No upgrade request arrived, so the handshake failed before the key was sent.
  EXPECT_TRUE(peer.upgrade_requests().empty()) << "a self-signed certificate is not trusted";
}

TEST_F(MonitorClient, AMessageAboveTheFrameCapEndsTheConnection) {
  // The second message is one byte above the cap. It consists of spaces, which would not decode
  // either, so the prefix checked below matters: a decoding failure begins with "runtime monitor
  // event could not be decoded".
  ScriptedWebSocketPeer peer(
      io.executor(),
      {.script = {PeerStep::send_text(std::string(kSnapshot)),
                  PeerStep::send_text(std::string(server::monitor_client::MAX_MONITOR_MESSAGE_BYTES + 1, ' '))}});
  start(http_address(peer), MonitorKeySource{"k"});
  expect_next(State::Attention, kConnecting);
  expect_next(State::Connected, std::nullopt);
  const MonitorEvent::Connection failed = next();
  EXPECT_EQ(failed.state, State::Attention);
  EXPECT_TRUE(failed.detail.value_or("").starts_with("runtime monitor connection failed: ")) << *failed.detail;
  EXPECT_EQ(forwarder.seen().size(), 1u);
  stop();
}

}  // namespace monitor_client_test
}  // namespace wexo::cli
