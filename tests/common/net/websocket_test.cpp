// WebSocket client and server: messages both ways, messages sent together, size limits, close
// frames, ping visibility, upgrade headers, refused upgrades and the handshake deadline.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/clock.hpp"
#include "common/async/own_strand.hpp"
#include "common/net/websocket.hpp"
#include "tests/support/busy_strand.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/tls_fixtures.hpp"
#include "tests/support/websocket_peer.hpp"

namespace wexo::net {
namespace websocket_test {

namespace asio = boost::asio;
using wexo::testing::PeerStep;
using wexo::testing::RawConnection;
using wexo::testing::RawServer;
using wexo::testing::ScriptedWebSocketPeer;
using wexo::testing::start_server;
using wexo::testing::TestIo;
using Kind = WebSocketMessage::Kind;

WebSocket connect(TestIo& io, const std::string& url, WebSocketClientOptions options = {}) {
  auto socket = io.run(connect_websocket(url, std::move(options)));
  if (!socket) throw std::runtime_error("connect failed: " + socket.error().message);
  return *socket;
}

WebSocketMessage receive(TestIo& io, WebSocket& socket) {
  auto message = io.run(socket.receive());
  if (!message) throw std::runtime_error("receive failed: " + message.error().message);
  return *message;
}

// A connection upgraded to a WebSocket by hand, through the server's 101 answer, for a test that
// writes its frames as raw bytes.
RawConnection upgraded_by_hand(std::uint16_t port) {
  RawConnection raw = RawConnection::connect(port);
  const bool sent = raw.send_all(
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const std::string upgraded = sent ? raw.read_until("\r\n\r\n") : std::string();
  if (!upgraded.starts_with("HTTP/1.1 101 ")) throw std::runtime_error("the upgrade failed: " + upgraded);
  return raw;
}

TEST(WebSocket, EchoesTextAndBinaryBothWays) {
  TestIo io;
  ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::echo_until_close()}});
  auto socket = connect(io, peer.url("/echo"));
  const std::string binary("\x00\x01\xff\r\n", 5);
  auto sent = io.run(socket.send_text("hello"));
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_TRUE(io.run(socket.send_binary(binary)));
  ASSERT_TRUE(io.run(socket.send_text(std::string(200'000, 'l'))));
  EXPECT_EQ(receive(io, socket), WebSocketMessage::text("hello"));
  EXPECT_EQ(receive(io, socket), WebSocketMessage::binary(binary));
  EXPECT_EQ(receive(io, socket), WebSocketMessage::text(std::string(200'000, 'l')));
  ASSERT_TRUE(io.run(socket.close()));
  const auto close = receive(io, socket);
  EXPECT_EQ(close.kind, Kind::close);
  EXPECT_EQ(close.close_code, 1000);
  EXPECT_FALSE(socket.is_open());
  auto after = io.run(socket.receive());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, NetErrc::closed);
  EXPECT_FALSE(io.run(socket.send_text("late")));
  EXPECT_TRUE(peer.wait_for_sessions(1));
  EXPECT_EQ(peer.upgrade_requests().front().target, "/echo");
}

TEST(WebSocket, MessagesSentTogetherArriveInOrderOverPlainAndTls) {
  const auto identity = wexo::testing::make_test_identity("127.0.0.1");
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    TestIo io;
    ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::echo_until_close()},
                                               .tls = tls ? std::optional(identity.server_tls()) : std::nullopt});
    auto socket =
        connect(io, peer.url(), {.pinned_certificate = tls ? std::optional(identity.pinned()) : std::nullopt});
    const std::vector<std::string> texts{"one", std::string(200'000, 'l'), "three"};
    auto sent = io.run(socket.send_texts(texts));
    ASSERT_TRUE(sent) << sent.error().message;
    for (const std::string& text : texts) EXPECT_EQ(receive(io, socket), WebSocketMessage::text(text));
    ASSERT_TRUE(io.run(socket.close()));
    auto after = io.run(socket.send_texts({"late"}));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code, NetErrc::closed);
  }
}

// Frames written together are held back until the last: the peer's first read finds them all.
TEST(WebSocket, MessagesSentTogetherLeaveInOneTransmission) {
  using namespace std::chrono_literals;
  TestIo io;
  std::promise<bool> batch_sent;
  auto running = start_server(io, [&](HttpRequest) -> asio::awaitable<HttpResponse> {
    co_return accept_websocket([&](WebSocket socket) -> asio::awaitable<void> {
      auto go = co_await socket.receive();  // the peer is reading from here on
      if (!go) co_return;
      std::vector<std::string> texts{"one", "two", "three"};
      auto sending = socket.send_texts(std::move(texts));
      auto sent = co_await std::move(sending);
      batch_sent.set_value(sent.has_value());
      (void)co_await socket.receive();
    });
  });
  std::optional<RawConnection> peer(upgraded_by_hand(running.port()));
  RawConnection& raw = *peer;
  // A masked text frame "go" (mask 0).
  ASSERT_TRUE(raw.send_all(std::string("\x81\x82\x00\x00\x00\x00go", 8)));
  char buffer[256];
  const ssize_t n = ::recv(raw.fd(), buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), std::string("\x81\x03one\x81\x03two\x81\x05three", 17));
  auto sent = batch_sent.get_future();
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  peer.reset();
  running.server.shutdown();
  ASSERT_EQ(running.served.wait_for(10s), std::future_status::ready);
}

// A send the caller stops waiting for: the caller's cancellation reaches a send that cannot finish
// (the peer reads nothing), and cancelling sends that are just finishing, over and over, is safe.
// A socket connected from a session's strand has a strand of its own: it sends and receives while
// that strand is busy with something else.
TEST(WebSocket, ASocketConnectedFromAStrandRunsBesideIt) {
  TestIo io;
  ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::echo_until_close()}});
  const asio::any_io_executor strand = async::new_strand(io.executor());
  auto connected = io.run(asio::co_spawn(strand, connect_websocket(peer.url("/echo")), asio::use_awaitable));
  ASSERT_TRUE(connected) << connected.error().message;
  WebSocket socket = *connected;
  wexo::testing::BusyStrand busy(strand);
  ASSERT_TRUE(io.run(socket.send_text("hello")));
  EXPECT_EQ(receive(io, socket), WebSocketMessage::text("hello"));
  busy.release();
  EXPECT_TRUE(busy.released_in_time()) << "the socket waited for the strand";
  (void)io.run(socket.close());
}

TEST(WebSocket, ACallerThatStopsWaitingForASendGetsControlBackAtOnce) {
  using namespace asio::experimental::awaitable_operators;
  TestIo io;
  // The server side takes one message and then reads nothing more until the test ends.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto running = start_server(io, [release](HttpRequest) -> asio::awaitable<HttpResponse> {
    co_return accept_websocket(
        [release](WebSocket) -> asio::awaitable<void> {
          while (!release->load()) {
            asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
            co_await tick.async_wait(asio::use_awaitable);
          }
        },
        WebSocketOptions{.receive_queue = 1});
  });
  auto stuck = connect(io, "ws://127.0.0.1:" + std::to_string(running.port()) + "/");
  const std::string big(4 * 1024 * 1024, 'b');
  const auto began = std::chrono::steady_clock::now();
  // Each race runs on a strand of its own, as a session does: its two sides then take turns, and
  // the winner's cancellation of the loser cannot race the loser's first steps on another thread.
  const std::size_t winner = io.run(async::on_own_strand([&]() -> asio::awaitable<std::size_t> {
    for (int i = 0; i < 64; ++i) {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
      auto sending = stuck.send_binary(big);
      auto waiting = timer.async_wait(asio::use_awaitable);
      auto raced = co_await (std::move(sending) || std::move(waiting));
      if (raced.index() == 1) co_return 1;
    }
    co_return 0;
  }()));
  EXPECT_EQ(winner, 1u) << "the socket buffers took 256 MiB";
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
  release->store(true);

  ScriptedWebSocketPeer echo(io.executor(), {.script = {PeerStep::echo_until_close()}});
  for (int i = 0; i < 100; ++i) {
    auto socket = connect(io, echo.url("/echo"));
    io.run(async::on_own_strand([&]() -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::microseconds(i * 10));
      auto sending = socket.send_text("x");
      auto waiting = timer.async_wait(asio::use_awaitable);
      (void)co_await (std::move(sending) || std::move(waiting));
    }()));
  }
  // The server's socket still holds the half-sent message; letting go of the client's ends it, and
  // the drain waits for that before the io threads stop.
  stuck = WebSocket();
  running.server.shutdown();
  running.served.wait();
}

TEST(WebSocket, AMessageOverTheLimitClosesTheSocket) {
  TestIo io;
  ScriptedWebSocketPeer peer(io.executor(),
                             {.script = {PeerStep::expect_text("small")}, .socket = {.max_message_bytes = 1024}});
  auto socket = connect(io, peer.url());
  ASSERT_TRUE(io.run(socket.send_text("small")));
  ASSERT_TRUE(io.run(socket.send_text(std::string(4096, 'x'))));
  const auto close = receive(io, socket);
  EXPECT_EQ(close.kind, Kind::close);
  EXPECT_EQ(close.close_code, 1009);
  ASSERT_TRUE(peer.wait_for_sessions(1));
  EXPECT_TRUE(peer.mismatches().empty());
  EXPECT_EQ(peer.received().size(), 1u) << "the oversized message must not be delivered";
}

TEST(WebSocket, AFrameOverTheFrameLimitFailsTheSocket) {
  TestIo io;
  std::promise<NetError> seen;
  auto running = start_server(io, [&seen](HttpRequest) -> asio::awaitable<HttpResponse> {
    co_return accept_websocket(
        [&seen](WebSocket socket) -> asio::awaitable<void> {
          auto first = co_await socket.receive();
          if (!first || first->data != std::string(900, 'a')) co_return;
          auto second = co_await socket.receive();
          seen.set_value(second ? NetError{} : second.error());
        },
        WebSocketOptions{.max_frame_bytes = 1000, .max_message_bytes = 1 << 20});
  });
  auto socket = connect(io, "ws://" + running.server.local_address().to_string() + "/");
  ASSERT_TRUE(io.run(socket.send_text(std::string(900, 'a'))));
  ASSERT_TRUE(io.run(socket.send_text(std::string(1500, 'b'))));
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const NetError error = future.get();
  EXPECT_EQ(error.code, NetErrc::too_large);
  EXPECT_EQ(error.message, "a WebSocket frame of 1500 bytes exceeds the limit of 1000 bytes");
  const auto close = receive(io, socket);
  EXPECT_EQ(close.kind, Kind::close);
  EXPECT_EQ(close.close_code, 1009);
}

// The peer of a refused frame or message is usually still sending it. Closing the socket with its
// bytes unread would reset the connection and could take the close frame with it: the peer reads the
// 1009 close and then the end of the stream, however much it sends after the frame's head.
TEST(WebSocket, APeerStillSendingARefusedMessageReadsTheCloseAndTheEnd) {
  const struct {
    const char* name;
    WebSocketOptions options;
  } cases[] = {{"over the frame limit", {.max_frame_bytes = 1000, .max_message_bytes = 1 << 20}},
               {"over the message limit", {.max_frame_bytes = 64u << 20, .max_message_bytes = 1000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestIo io;
    std::promise<void> ended;
    auto running = start_server(io, [&ended, options = c.options](HttpRequest) -> asio::awaitable<HttpResponse> {
      co_return accept_websocket(
          [&ended](WebSocket socket) -> asio::awaitable<void> {
            (void)co_await socket.receive();
            ended.set_value();
          },
          options);
    });
    RawConnection raw = upgraded_by_hand(running.port());
    // A masked text frame of 8 MiB (mask 0), more than both sockets' buffers hold, sent whole.
    constexpr std::size_t kPayload = 8u << 20;
    std::string head("\x81\xFF", 2);
    for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((kPayload >> shift) & 0xFF));
    head.append(4, '\0');
    ASSERT_TRUE(raw.send_all(head));
    EXPECT_TRUE(raw.send_all(std::string(kPayload, 'x'))) << "the server stopped taking the frame's bytes";
    std::string rest;
    ASSERT_TRUE(raw.wait_closed(std::chrono::seconds(10), &rest));
    EXPECT_EQ(rest, std::string("\x88\x02\x03\xF1", 4)) << "the close frame with 1009, then the end";
    // The session ends on the Server too before the io threads stop.
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    running.server.shutdown();
    ASSERT_EQ(running.served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

TEST(WebSocket, TheUpgradeCarriesExtraHeadersToTheServerHandler) {
  TestIo io;
  ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::close()}});
  WebSocketClientOptions options;
  options.headers.add("Authorization", "Bearer device-token");
  options.headers.add("X-Wexo-Gateway", "g1");
  auto socket = connect(io, peer.url("/v1/agent-gateway/connect?x=1"), options);
  EXPECT_EQ(receive(io, socket).kind, Kind::close);
  const auto upgrades = peer.upgrade_requests();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].headers.get("authorization"), "Bearer device-token");
  EXPECT_EQ(upgrades[0].headers.get("x-wexo-gateway"), "g1");
  EXPECT_EQ(upgrades[0].target, "/v1/agent-gateway/connect?x=1");

  WebSocketClientOptions bad;
  bad.headers.add("Authorization", "Bearer a\r\nX-Evil: 1");
  auto refused = io.run(connect_websocket(peer.url(), bad));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, NetErrc::invalid_argument);
  EXPECT_EQ(peer.upgrade_requests().size(), 1u);
}

TEST(WebSocket, ClosesWithAndWithoutAStatusCode) {
  struct Case {
    std::string name;
    std::optional<WebSocketCloseStatus> status;
    std::optional<std::uint16_t> seen_code;
    std::string seen_reason;
  };
  const std::vector<Case> cases = {
      {"without status", std::nullopt, std::nullopt, ""},
      {"with status", WebSocketCloseStatus{4001, "bye now"}, 4001, "bye now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestIo io;
    // Client closes; the peer records what it got.
    ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::expect_close()}});
    auto socket = connect(io, peer.url());
    ASSERT_TRUE(io.run(socket.close(c.status)));
    ASSERT_TRUE(peer.wait_for_sessions(1));
    EXPECT_TRUE(peer.mismatches().empty());
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, Kind::close);
    EXPECT_EQ(received[0].close_code, c.seen_code);
    EXPECT_EQ(received[0].data, c.seen_reason);

    // The peer closes; the client observes it.
    const auto step = c.status ? PeerStep::close(c.status->code, c.status->reason) : PeerStep::close_without_status();
    ScriptedWebSocketPeer closer(io.executor(), {.script = {step}});
    auto client = connect(io, closer.url());
    const auto close = receive(io, client);
    EXPECT_EQ(close.kind, Kind::close);
    EXPECT_EQ(close.close_code, c.seen_code);
    EXPECT_EQ(close.data, c.seen_reason);
  }
}

// A close that waits for no reply: its frame is written before it returns, over plain TCP and TLS,
// and a socket already closed refuses it.
TEST(WebSocket, ACloseWithoutReplyIsWrittenBeforeItReturns) {
  const auto identity = wexo::testing::make_test_identity("127.0.0.1");
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    TestIo io;
    ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::expect_close()},
                                               .tls = tls ? std::optional(identity.server_tls()) : std::nullopt});
    auto socket =
        connect(io, peer.url(), {.pinned_certificate = tls ? std::optional(identity.pinned()) : std::nullopt});
    auto closed = io.run(socket.close_without_reply());
    ASSERT_TRUE(closed) << closed.error().message;
    EXPECT_FALSE(socket.is_open());
    ASSERT_TRUE(peer.wait_for_sessions(1));
    EXPECT_TRUE(peer.mismatches().empty());
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, Kind::close);
    EXPECT_EQ(received[0].close_code, std::nullopt);
    auto again = io.run(socket.close_without_reply());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, NetErrc::closed);
    EXPECT_EQ(again.error().message, "the WebSocket is closed");
  }
}

TEST(WebSocket, PingsReachTheOwnerOnlyWhenAsked) {
  for (const bool report : {true, false}) {
    SCOPED_TRACE(report ? "reported" : "not reported");
    TestIo io;
    ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::send_ping("are you there"),
                                                          PeerStep::send_text("after"), PeerStep::receive()},
                                               .socket = {.report_pings = true}});
    auto socket = connect(io, peer.url(), WebSocketClientOptions{.socket = {.report_pings = report}});
    if (report) {
      EXPECT_EQ(receive(io, socket), (WebSocketMessage{Kind::ping, "are you there", std::nullopt}));
    }
    EXPECT_EQ(receive(io, socket), WebSocketMessage::text("after"));
    // The automatic pong came back to the peer either way.
    ASSERT_TRUE(io.run(socket.send_text("done")));
    ASSERT_TRUE(io.run(socket.close()));
    ASSERT_TRUE(peer.wait_for_sessions(1));
    const auto received = peer.received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), (WebSocketMessage{Kind::pong, "are you there", std::nullopt}));
  }
}

TEST(WebSocket, ARefusedUpgradeGivesTheStatus) {
  TestIo io;
  ScriptedWebSocketPeer peer(io.executor(), {.refuse_status = 401});
  auto socket = io.run(connect_websocket(peer.url()));
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().code, NetErrc::protocol);
  EXPECT_EQ(socket.error().http_status, 401);
}

TEST(WebSocket, ASilentServerTripsTheHandshakeDeadline) {
  TestIo io;
  std::atomic<bool> upgrade_read{false};
  RawServer silent([&upgrade_read](RawConnection& connection) {
    connection.read_until("\r\n\r\n");
    upgrade_read = true;
    connection.wait_closed(std::chrono::seconds(20));
  });
  async::ManualClock clock;
  auto socket =
      io.spawn(connect_websocket(silent.url("ws"), {.handshake_timeout = std::chrono::seconds(10), .clock = &clock}));
  while (!upgrade_read) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(9999));
  EXPECT_EQ(socket.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "fired early";
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(socket.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto result = socket.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, NetErrc::timed_out);
  EXPECT_EQ(result.error().message, "the WebSocket handshake timed out");
}

TEST(WebSocket, WssFollowsTheClientTlsRules) {
  TestIo io;
  const auto a = wexo::testing::make_test_identity("127.0.0.1");
  const auto b = wexo::testing::make_test_identity("127.0.0.1");
  ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::echo_until_close()}, .tls = a.server_tls()});
  auto socket = connect(io, peer.url(), {.pinned_certificate = a.pinned()});
  ASSERT_TRUE(io.run(socket.send_text("secure")));
  EXPECT_EQ(receive(io, socket), WebSocketMessage::text("secure"));
  for (const auto& pinned : {std::optional<PinnedCertificate>(b.pinned()), std::optional<PinnedCertificate>()}) {
    auto refused = io.run(connect_websocket(peer.url(), {.pinned_certificate = pinned}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, NetErrc::tls_failed);
  }
}

TEST(WebSocket, TheServerNeverSelectsASubprotocol) {
  TestIo io;
  ScriptedWebSocketPeer peer(
      io.executor(),
      {.script = {PeerStep::close()}, .response_headers = {{"Sec-WebSocket-Protocol", "chat"}, {"X-Extra", "1"}}});
  auto connection = RawConnection::connect(std::stoi(peer.url().substr(peer.url().rfind(':') + 1)));
  ASSERT_TRUE(connection.send_all(
      "GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: chat, superchat\r\n\r\n"));
  const auto reply = connection.read_until("\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << reply;
  EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("X-Extra: 1\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("Sec-WebSocket-Protocol"), std::string::npos) << reply;
}

TEST(WebSocket, AnUpgradeAnswerToAPlainRequestBecomesA400) {
  TestIo io;
  auto running = start_server(io, [](HttpRequest) -> asio::awaitable<HttpResponse> {
    co_return accept_websocket([](WebSocket) -> asio::awaitable<void> { co_return; });
  });
  auto connection = RawConnection::connect(running.port());
  ASSERT_TRUE(connection.send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto reply = connection.read_until("request");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("expected a WebSocket upgrade request")) << reply;
}

// A peer that sends its close and then keeps the connection open, never ending it: the server
// answers the close, waits the close timeout for the peer to hang up, then hangs up itself. Its
// session sees the close, and a shutdown drains.
TEST(WebSocket, APeerThatClosesButKeepsTheConnectionIsCutOffAfterTheCloseTimeout) {
  using namespace std::chrono_literals;
  TestIo io;
  std::promise<std::optional<WebSocketMessage>> last;
  auto running = start_server(io, [&](HttpRequest) -> asio::awaitable<HttpResponse> {
    co_return accept_websocket(
        [&](WebSocket socket) -> asio::awaitable<void> {
          auto message = co_await socket.receive();
          last.set_value(message ? std::optional<WebSocketMessage>(*message) : std::nullopt);
        },
        WebSocketOptions{.close_timeout = 200ms});
  });
  auto raw = upgraded_by_hand(running.port());
  // A masked close frame without a status.
  ASSERT_TRUE(raw.send_all(std::string("\x88\x80\x01\x02\x03\x04", 6)));

  auto seen = last.get_future();
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready) << "the session still waits for the peer";
  const auto message = seen.get();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->kind, Kind::close);
  EXPECT_EQ(message->close_code, std::nullopt);
  std::string answer;
  EXPECT_TRUE(raw.wait_closed(10s, &answer)) << "the server kept the connection open";
  EXPECT_EQ(answer, std::string("\x88\x02\x03\xe8", 4)) << "the close is answered with 1000";
  running.server.shutdown();
  ASSERT_EQ(running.served.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(running.served.get());
}

TEST(WebSocket, DroppingTheClientEndsTheServerSession) {
  TestIo io;
  ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::receive()}});
  { auto socket = connect(io, peer.url()); }
  EXPECT_TRUE(peer.wait_for_sessions(1));
}

}  // namespace websocket_test
}  // namespace wexo::net
