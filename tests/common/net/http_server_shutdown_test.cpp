// Graceful shutdown of HttpServer: plain HTTP waits for open exchanges without a time limit, TLS
// closes what is still open once the grace period has passed on the server's clock; the shutdown
// reaches upgraded connections served on another io thread than the accept loop's.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/async/channel.hpp"
#include "common/async/clock.hpp"
#include "common/net/http_client.hpp"
#include "common/net/websocket.hpp"
#include "tests/support/http2_test_client.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/tls_fixtures.hpp"

namespace wexo::net {
namespace http_server_shutdown_test {

using wexo::testing::RawConnection;
using wexo::testing::start_server;
using wexo::testing::TestIo;
using namespace std::chrono_literals;

void wait_until(const std::atomic<int>& value, int at_least) {
  for (int i = 0; i < 1000 && value.load() < at_least; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(value.load(), at_least);
}

HttpClientRequest get(std::string url) {
  HttpClientRequest request;
  request.url = std::move(url);
  return request;
}

TEST(GracefulShutdown, PlainWaitsForTheOpenExchangeAndClosesIdleConnections) {
  TestIo io;
  async::ManualClock clock;
  async::Channel<int> gate(1);
  std::atomic<int> entered{0};
  auto running = start_server(
      io,
      [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
        if (request.path() == "/hold") {
          ++entered;
          co_await gate.receive();
        }
        co_return HttpResponse::text(200, "done " + std::string(request.path()));
      },
      HttpServerOptions{.clock = &clock});

  auto idle = RawConnection::connect(running.port());
  ASSERT_TRUE(idle.send_all("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_NE(idle.read_until("done /idle").find("done /idle"), std::string::npos);

  auto held = RawConnection::connect(running.port());
  ASSERT_TRUE(held.send_all("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  wait_until(entered, 1);

  running.server.shutdown();
  EXPECT_TRUE(idle.wait_closed(5s)) << "an idle keep-alive connection is closed at once";
  clock.advance(1h);  // plain HTTP has no grace period
  EXPECT_EQ(running.served.wait_for(200ms), std::future_status::timeout) << "returned with an exchange open";
  EXPECT_THROW(RawConnection::connect(running.port()), std::runtime_error) << "still accepting";

  ASSERT_EQ(gate.try_send(1), async::SendStatus::sent);
  std::string reply;
  EXPECT_TRUE(held.wait_closed(5s, &reply));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("done /hold")) << reply;
  ASSERT_EQ(running.served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(running.served.get());
}

TEST(GracefulShutdown, TlsClosesAHeldConnectionAfterTheGracePeriod) {
  TestIo io;
  async::ManualClock clock;
  const auto identity = wexo::testing::make_test_identity("127.0.0.1");
  std::atomic<int> entered{0};
  auto running = start_server(
      io,
      [&](HttpRequest) -> asio::awaitable<HttpResponse> {
        ++entered;
        co_await clock.sleep_for(24h);  // a handler that would outlive any grace period
        co_return HttpResponse::text(200, "late");
      },
      HttpServerOptions{.clock = &clock}, identity.server_tls());

  HttpClient client(io.executor(), HttpClientOptions{.pinned_certificate = identity.pinned()});
  auto response = io.spawn(client.send(get(running.url("/hold"))));
  wait_until(entered, 1);
  ASSERT_TRUE(clock.wait_for_sleepers(1));

  running.server.shutdown();
  ASSERT_TRUE(clock.wait_for_sleepers(2)) << "the grace period sleeps on the server's clock";
  clock.advance(4999ms);
  EXPECT_EQ(running.served.wait_for(200ms), std::future_status::timeout) << "closed before the grace period ended";
  EXPECT_EQ(running.server.open_connections(), 1u);
  clock.advance(1ms);
  ASSERT_EQ(running.served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(running.served.get());
  EXPECT_EQ(running.server.open_connections(), 0u);
  ASSERT_EQ(response.wait_for(5s), std::future_status::ready);
  auto result = response.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, NetErrc::closed);
}

TEST(GracefulShutdown, TlsReturnsAtOnceWhenNothingIsOpen) {
  TestIo io;
  async::ManualClock clock;
  const auto identity = wexo::testing::make_test_identity("127.0.0.1");
  auto running = start_server(
      io, [](HttpRequest) -> asio::awaitable<HttpResponse> { co_return HttpResponse::text(200, "ok"); },
      HttpServerOptions{.clock = &clock}, identity.server_tls());
  HttpClient client(io.executor(), HttpClientOptions{.pinned_certificate = identity.pinned()});
  ASSERT_TRUE(io.run(client.send(get(running.url()))));
  running.server.shutdown();
  ASSERT_EQ(running.served.wait_for(5s), std::future_status::ready) << "waited for the grace period needlessly";
  EXPECT_TRUE(running.served.get());
}

TEST(GracefulShutdown, OpenWebSocketsAreToldTheServerIsGoingAway) {
  TestIo io;
  std::atomic<int> sessions{0};
  auto running = start_server(io, [&](HttpRequest) -> asio::awaitable<HttpResponse> {
    co_return accept_websocket([&](WebSocket socket) -> asio::awaitable<void> {
      ++sessions;
      while (auto message = co_await socket.receive()) {
        if (message->kind == WebSocketMessage::Kind::close) break;
      }
    });
  });
  auto socket = io.run(connect_websocket("ws://" + running.server.local_address().to_string() + "/"));
  ASSERT_TRUE(socket) << socket.error().message;
  wait_until(sessions, 1);
  running.server.shutdown();
  auto close = io.run(socket->receive());
  ASSERT_TRUE(close) << close.error().message;
  EXPECT_EQ(close->kind, WebSocketMessage::Kind::close);
  EXPECT_EQ(close->close_code, 1001);
  ASSERT_EQ(running.served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(running.served.get());
}

// The accept loop runs on the first io thread, the connections on the second: the shutdown reaches
// a WebSocket, and an HTTP/2 connection, from the accept loop's thread (a ThreadSanitizer run
// checks that it reads nothing the connection's own thread writes unguarded).
TEST(GracefulShutdown, ReachesUpgradedConnectionsServedOnAnotherIoThread) {
  for (const bool websocket : {true, false}) {
    SCOPED_TRACE(websocket ? "a WebSocket" : "HTTP/2");
    TestIo io(async::IoModel::context_per_thread);
    const auto executors = io.executors();
    ASSERT_EQ(executors.size(), 2U);
    HttpServerOptions options;
    options.connection_executors = {executors[1]};
    auto running = start_server(
        io,
        [](HttpRequest request) -> asio::awaitable<HttpResponse> {
          if (!request.is_websocket_upgrade()) co_return HttpResponse::text(200, "ok");
          co_return accept_websocket([](WebSocket socket) -> asio::awaitable<void> {
            for (;;) {
              auto receiving = socket.receive();
              auto message = co_await std::move(receiving);
              if (!message || message->kind == WebSocketMessage::Kind::close) co_return;
            }
          });
        },
        options);
    if (websocket) {
      auto socket = io.run(connect_websocket("ws://127.0.0.1:" + std::to_string(running.port()) + "/"));
      ASSERT_TRUE(socket) << socket.error().message;
      running.server.shutdown();
      auto closing = io.run(socket->receive());
      ASSERT_TRUE(closing) << closing.error().message;
      EXPECT_EQ(closing->kind, WebSocketMessage::Kind::close);
      EXPECT_EQ(closing->close_code, std::optional<std::uint16_t>(1001));
    } else {
      wexo::testing::Http2TestClient h2(running.port());
      wexo::testing::Http2TestRequest request;
      request.path = "/";
      EXPECT_EQ(h2.fetch(request).status, 200);
      running.server.shutdown();
      EXPECT_TRUE(h2.pump_until([&h2] { return h2.goaway_received(); }));
    }
    ASSERT_EQ(running.served.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(running.served.get());
  }
}

}  // namespace http_server_shutdown_test
}  // namespace wexo::net
