// One monitor event onto a real server-side WebSocket: one text message with exactly the event's
// text; a socket that is closed gives the send error.
#include "server/monitor/send_monitor_event.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "common/json/value.hpp"
#include "tests/support/running_server.hpp"

namespace wexo::server {
namespace send_monitor_event_test {

namespace asio = boost::asio;
using net::WebSocket;
using net::WebSocketMessage;

// Runs a loopback server whose handler sends one event, waits for the client to close and then
// sends the same event again. The two results travel back to the test through promises, while the
// client checks the text that arrived. The client must close only after reading the message, since
// its close is what releases the second send.
TEST(SendMonitorEvent, SendsOneTextMessageThenReportsAClosedSocket) {
  wexo::testing::TestIo io;
  // The handler captures this by reference, so it is declared before the server and outlives it.
  const control::ServerMonitorEvent event =
      control::MonitorGatewayConnected{"gw-1", {protocol::AgentDescriptor{"main", "Main", Json::object()}}};
  // Shared ownership keeps the promises alive inside the handler's coroutine. A promise can be set
  // only once, so the route serves a single connection.
  auto first = std::make_shared<std::promise<Result<void, std::string>>>();
  auto after_close = std::make_shared<std::promise<Result<void, std::string>>>();
  auto running = wexo::testing::start_server(io, [&](net::HttpRequest) -> asio::awaitable<net::HttpResponse> {
    co_return net::accept_websocket([&, first, after_close](WebSocket socket) -> asio::awaitable<void> {
      first->set_value(co_await send_monitor_event(socket, event));
      // Wait for the client's close, then try again.
      for (;;) {
        auto message = co_await socket.receive();
        // A receive error ends the wait as well as a close does; other messages are dropped.
        if (!message || message->kind == WebSocketMessage::Kind::close) break;
      }
      after_close->set_value(co_await send_monitor_event(socket, event));
    });
  });
  auto connected = io.run(net::connect_websocket("ws://" + running.server.local_address().to_string() + "/"));
  ASSERT_TRUE(connected.has_value()) << connected.error().message;
  WebSocket client = *connected;

  auto message = io.run(client.receive());
  ASSERT_TRUE(message.has_value()) << message.error().message;
  EXPECT_EQ(
      *message,
      WebSocketMessage::text(
          R"({"type":"gatewayConnected","gateway_id":"gw-1","agents":[{"id":"main","name":"Main","metadata":{}}]})"));
  auto sent = first->get_future();
  // The limit turns a stuck handler into a failure; get() alone would block forever.
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(sent.get().has_value());

  ASSERT_TRUE(io.run(client.close()));
  auto refused = after_close->get_future();
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto late = refused.get();
  ASSERT_FALSE(late.has_value());
  // Only the fixed beginning is compared, because the rest is the socket's own error text.
  EXPECT_TRUE(late.error().starts_with("runtime monitor event could not be sent: ")) << late.error();
}

}  // namespace send_monitor_event_test
}  // namespace wexo::server
