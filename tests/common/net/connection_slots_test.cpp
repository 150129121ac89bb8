// Who keeps a connection slot: TLS connections that never finish their handshake and WebSockets
// whose peer never authenticates are closed after their own short deadline and are the first to
// give way at the connection cap; plain HTTP sent to the TLS port is answered 400.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "common/net/http_client.hpp"
#include "common/net/http_server.hpp"
#include "common/net/websocket.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/tls_fixtures.hpp"

namespace wexo::net {
namespace connection_slots_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using wexo::testing::make_test_identity;
using wexo::testing::RawConnection;
using wexo::testing::start_server;
using wexo::testing::TestIo;

asio::awaitable<HttpResponse> ok(HttpRequest) { co_return HttpResponse::text(200, "ok"); }

// The first bytes of a TLS 1.2/1.3 ClientHello record, cut off long before its end.
const std::string kHalfClientHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x5a\x5a", 13);

HttpClientRequest get(std::string url) {
  HttpClientRequest request;
  request.url = std::move(url);
  return request;
}

TEST(TlsConnectionSlots, AHandshakeNotFinishedInTimeIsClosed) {
  TestIo io;
  const auto identity = make_test_identity();
  HttpServerOptions options;
  options.handshake_timeout = 300ms;
  auto running = start_server(io, ok, options, identity.server_tls());
  struct Case {
    const char* name;
    std::string sent;
  };
  const std::vector<Case> cases = {{"nothing sent", ""}, {"half a ClientHello", kHalfClientHello}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = RawConnection::connect(running.port());
    if (!c.sent.empty()) {
      ASSERT_TRUE(connection.send_all(c.sent));
    }
    EXPECT_TRUE(connection.wait_closed(5s)) << "the stalled handshake must be closed";
  }
  // A client that finishes its handshake is served as before.
  HttpClient client(io.executor(), HttpClientOptions{.pinned_certificate = identity.pinned()});
  auto answer = io.run(client.send(get(running.url("/"))));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "ok");
}

TEST(TlsConnectionSlots, PlainHttpOnTheTlsPortIsAnswered400AndClosed) {
  TestIo io;
  const auto identity = make_test_identity();
  auto running = start_server(io, ok, {}, identity.server_tls());
  auto connection = RawConnection::connect(running.port());
  ASSERT_TRUE(connection.send_all("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string reply;
  EXPECT_TRUE(connection.wait_closed(5s, &reply)) << "the connection must close";
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("https://"), std::string::npos) << reply;
  // Bytes that are neither TLS nor a request line: closed without an answer.
  auto other = RawConnection::connect(running.port());
  ASSERT_TRUE(other.send_all(std::string("\x00\x01\x02\x03", 4)));
  std::string nothing;
  EXPECT_TRUE(other.wait_closed(5s, &nothing));
  EXPECT_EQ(nothing, "");
}

TEST(TlsConnectionSlots, StalledHandshakesGiveWayAtTheCap) {
  TestIo io;
  const auto identity = make_test_identity();
  HttpServerOptions options;
  options.max_connections = 8;
  auto running = start_server(io, ok, options, identity.server_tls());
  std::vector<RawConnection> stalled;
  for (int i = 0; i < 12; ++i) {
    stalled.push_back(RawConnection::connect(running.port()));
    if (i % 2 == 1) {
      ASSERT_TRUE(stalled.back().send_all(kHalfClientHello));
    }
  }
  // Each of these takes the slot of a stalled handshake: none is refused.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    HttpClient fresh(io.executor(), HttpClientOptions{.pinned_certificate = identity.pinned()});
    auto answer = io.run(fresh.send(get(running.url("/"))));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "ok");
  }
  const auto closed = [&stalled] {
    int count = 0;
    for (RawConnection& connection : stalled) {
      if (connection.wait_closed(20ms)) ++count;
    }
    return count;
  };
  EXPECT_GE(closed(), 12 - 8 + 1);
  // Under the cap but crowded, a connection that is still in its handshake after the grace period
  // gives way too.
  const int before = closed();
  std::this_thread::sleep_for(1100ms);
  HttpClient late(io.executor(), HttpClientOptions{.pinned_certificate = identity.pinned()});
  ASSERT_TRUE(io.run(late.send(get(running.url("/")))));
  EXPECT_EQ(closed(), before + 1);
}

// A session whose peer authenticates by sending "let me in"; every message is answered with
// whether the socket is authenticated by then.
asio::awaitable<void> authenticating_session(WebSocket socket) {
  for (;;) {
    auto receiving = socket.receive();
    auto message = co_await std::move(receiving);
    if (!message || message->kind == WebSocketMessage::Kind::close) co_return;
    if (message->data == "let me in") socket.authenticated();
    std::string answer = (socket.is_authenticated() ? "in: " : "out: ") + message->data;
    auto sending = socket.send_text(std::move(answer));
    if (!co_await std::move(sending)) co_return;
  }
}

asio::awaitable<HttpResponse> awaiting_authentication(HttpRequest request) {
  if (!request.is_websocket_upgrade()) co_return HttpResponse::text(200, "ok");
  WebSocketOptions options;
  options.authentication_timeout = request.target == "/slow" ? std::chrono::milliseconds(60s) : 300ms;
  co_return accept_websocket(authenticating_session, options);
}

// Shuts the server down and waits for it to drain: no session is left waiting when the io stops.
void stop(wexo::testing::RunningServer& running) {
  running.server.shutdown();
  ASSERT_EQ(running.served.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(running.served.get());
}

RawConnection upgraded_by_hand(std::uint16_t port, std::string_view target) {
  RawConnection raw = RawConnection::connect(port);
  const bool sent = raw.send_all("GET " + std::string(target) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const std::string upgraded = sent ? raw.read_until("\r\n\r\n") : std::string();
  if (!upgraded.starts_with("HTTP/1.1 101 ")) throw std::runtime_error("the upgrade failed: " + upgraded);
  return raw;
}

TEST(WebSocketConnectionSlots, ASocketThatNeverAuthenticatesIsClosedAfterItsDeadline) {
  TestIo io;
  auto running = start_server(io, awaiting_authentication);
  auto silent = upgraded_by_hand(running.port(), "/");

  auto socket = io.run(connect_websocket("ws://127.0.0.1:" + std::to_string(running.port()) + "/"));
  ASSERT_TRUE(socket) << socket.error().message;
  ASSERT_TRUE(io.run(socket->send_text("hello")));
  auto before = io.run(socket->receive());
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(before->data, "out: hello");
  ASSERT_TRUE(io.run(socket->send_text("let me in")));
  auto admitted = io.run(socket->receive());
  ASSERT_TRUE(admitted) << admitted.error().message;
  EXPECT_EQ(admitted->data, "in: let me in");

  EXPECT_TRUE(silent.wait_closed(5s)) << "the socket that never authenticated must be closed";
  // The authenticated one outlived the deadline.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(io.run(socket->send_text("still here")));
  auto after = io.run(socket->receive());
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->data, "in: still here");
  ASSERT_TRUE(io.run(socket->close()));
  stop(running);
}

TEST(WebSocketConnectionSlots, UnauthenticatedSocketsGiveWayAtTheCapAndAuthenticatedOnesStay) {
  TestIo io;
  HttpServerOptions options;
  options.max_connections = 8;
  auto running = start_server(io, awaiting_authentication, options);
  const std::string url = "ws://127.0.0.1:" + std::to_string(running.port()) + "/slow";
  std::vector<WebSocket> admitted;
  for (int i = 0; i < 2; ++i) {
    auto socket = io.run(connect_websocket(url));
    ASSERT_TRUE(socket) << socket.error().message;
    ASSERT_TRUE(io.run(socket->send_text("let me in")));
    ASSERT_TRUE(io.run(socket->receive()));
    admitted.push_back(std::move(*socket));
  }
  std::vector<RawConnection> waiting;
  for (int i = 0; i < 10; ++i) waiting.push_back(upgraded_by_hand(running.port(), "/slow"));

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    HttpClient fresh(io.executor());
    auto answer = io.run(fresh.send(get(running.url("/"))));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "ok");
  }
  int closed = 0;
  for (RawConnection& connection : waiting) {
    if (connection.wait_closed(20ms)) ++closed;
  }
  EXPECT_GE(closed, 4);
  for (WebSocket& socket : admitted) {
    ASSERT_TRUE(io.run(socket.send_text("kept")));
    auto answer = io.run(socket.receive());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->data, "in: kept");
  }
  waiting.clear();
  for (WebSocket& socket : admitted) ASSERT_TRUE(io.run(socket.close()));
  stop(running);
}

}  // namespace connection_slots_test
}  // namespace wexo::net
