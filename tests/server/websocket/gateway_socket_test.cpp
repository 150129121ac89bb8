// The gateway socket: the PROTOCOL_ERROR text, the audience, loopback peers, and the socket over a
// real loopback connection (binary frames, pings, size limits, the fair three-way wait).
#include "server/websocket/gateway_socket.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "server/websocket/gateway_session_event.hpp"
#include "tests/server/websocket/live_gateway_server.hpp"

namespace wexo::server {
namespace gateway_socket_test {

using wexo::testing::LiveGatewayServer;
using wexo::testing::ScriptedGatewayClient;

// Each case pairs an input with the exact text expected. The limit is 256 characters, not bytes;
// each control character becomes one space; and a text with nothing visible left gives the fixed
// blank message.
TEST(GatewayProtocolErrorMessage, CutsReplacesControlsAndNamesBlankTexts) {
  const std::string blank = R"({"error":"invalid agent gateway message"})";
  struct Case {
    std::string error, expected;
  };
  // The 300 characters are cut to 250 a's and 6 b's, so the start of the text is what survives.
  const std::string long_text = std::string(250, 'a') + std::string(50, 'b');
  // The cut keeps the first accented letter whole, giving 256 characters in 257 bytes. A cut at
  // 256 bytes would split that letter and leave invalid UTF-8.
  const std::string accented = std::string(255, 'x') + "\xc3\xa9\xc3\xa9";  // 257 characters, 259 bytes
  // In the second case the carriage return and the delete character each turn into a space, hence
  // the two trailing spaces. Surrounding spaces are not trimmed when something visible remains, as
  // the last case shows.
  for (const Case& c :
       {Case{long_text, long_text.substr(0, 256)}, Case{"line one\nline two\r\x7f", "line one line two  "},
        Case{accented, std::string(255, 'x') + "\xc3\xa9"}, Case{"\xc2\x85", blank},  // U+0085 is a control character
        Case{"", blank}, Case{" \t\n ", blank}, Case{"  kept as it is  ", "  kept as it is  "}}) {
    EXPECT_EQ(gateway_protocol_error_message(c.error), c.expected) << c.error;
  }
}

TEST(GatewayConnectAudience, ComesFromTheSettingsOnly) {
  ServerConfig config;
  EXPECT_EQ(gateway_connect_audience(config), "http://127.0.0.1:6790/v1/agent-gateway/connect");
  // The presence of generated TLS paths is enough to switch the scheme to https, even though the
  // paths are empty.
  config.generated_tls = GeneratedTlsPaths{};
  EXPECT_EQ(gateway_connect_audience(config), "https://127.0.0.1:6790/v1/agent-gateway/connect");
  // A configured address replaces the default host and port. Its host is lowercased and its path
  // /base/ is dropped, so only the origin goes into the audience.
  config.server_address = "https://Relay.example:8443/base/";
  EXPECT_EQ(gateway_connect_audience(config), "https://relay.example:8443/v1/agent-gateway/connect");
}

TEST(GatewayPeer, LoopbackIncludesIpv4MappedLoopback) {
  struct Case {
    const char* ip;
    bool loopback;
  };
  for (const Case c : {Case{"127.0.0.1", true}, Case{"127.0.0.2", true}, Case{"::1", true},
                       Case{"::ffff:127.0.0.1", true}, Case{"::ffff:10.0.0.1", false}, Case{"10.0.0.1", false},
                       Case{"::2", false}, Case{"", false}, Case{"not an address", false}}) {
    EXPECT_EQ(is_loopback_peer(net::SocketAddress{c.ip, 1234}), c.loopback) << c.ip;
  }
}

TEST(GatewaySocket, HostAndForwardedProtoDoNotChangeTheAudience) {
  LiveGatewayServer server;
  net::WebSocketClientOptions client;
  client.headers.add("Host", "evil.example");
  client.headers.add("x-forwarded-proto", "https");
  ScriptedGatewayClient gateway(server.io.executor(), server.url(), {.client = client});
  ASSERT_TRUE(server.wait_live());
  // The context is recorded under the same lock that raises the live count, so it is certain to be
  // there once wait_live returns true.
  const auto contexts = server.contexts();
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0].audience, gateway_connect_audience(*server.state().config));
  // The literal pins the value itself; the comparison above would also pass if both sides changed
  // together.
  EXPECT_EQ(contexts[0].audience, "http://127.0.0.1:6790/v1/agent-gateway/connect");
  EXPECT_TRUE(contexts[0].peer_is_loopback);
}

TEST(GatewaySocket, ABinaryFrameEndsTheSessionWithAProtocolErrorAndACloseWithoutStatus) {
  LiveGatewayServer server;
  ScriptedGatewayClient gateway(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live());
  ASSERT_TRUE(gateway.send_binary("\x01\x02"));
  // Waiting for the close first means the error event, which is sent before it, has already been
  // collected.
  ASSERT_TRUE(gateway.wait_closed());
  const auto errors = gateway.events("gateway.error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["payload"]["code"], "PROTOCOL_ERROR");
  EXPECT_EQ(errors[0]["payload"]["message"], "binary agent gateway messages are not supported");
  const auto close = gateway.close_frame();
  // Two separate facts are checked: a close frame did arrive, and it carries no status code.
  ASSERT_TRUE(close.has_value());
  EXPECT_FALSE(close->close_code.has_value());
  EXPECT_EQ(server.wait_ended(),
            std::vector<std::optional<std::string>>{"binary agent gateway messages are not supported"});
}

TEST(GatewaySocket, APingIsAnsweredWithItsPayloadAndTheSessionGoesOn) {
  LiveGatewayServer server;
  ScriptedGatewayClient gateway(server.io.executor(), server.url());
  ASSERT_TRUE(server.wait_live());
  ASSERT_TRUE(gateway.send_ping("are you there"));
  // The deadline bounds the polling. If no pong comes within 10 seconds, the loop ends and the
  // comparison below fails instead of the test hanging.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gateway.pongs().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(gateway.pongs(), std::vector<std::string>{"are you there"});
  // Still live: a heartbeat is acknowledged.
  ASSERT_TRUE(gateway.send_text(R"({"type":"event","event":"gateway.heartbeat","payload":{"sessionId":")" +
                                server.session_id.to_string() + "\"}}"));
  EXPECT_TRUE(gateway.wait_for([](const auto& frames) { return !frames.empty(); }));
  EXPECT_EQ(gateway.events("gateway.heartbeatAck").size(), 1u);
}

// A heartbeat frame padded with white space to exactly `size` bytes.
std::string heartbeat_of_size(const Uuid& session_id, std::size_t size) {
  // The size must be at least the length of this text, because resize would otherwise cut the JSON
  // short. Trailing white space is legal after a JSON value, so the padded frame still parses.
  std::string text =
      R"({"type":"event","event":"gateway.heartbeat","payload":{"sessionId":")" + session_id.to_string() + "\"}}";
  text.resize(size, ' ');
  return text;
}

TEST(GatewaySocket, MessagesUpToSeventeenMebibytesPass) {
  LiveGatewayServer server;
  net::WebSocketClientOptions client;
  // The client's own limits are set to 32 MiB, above the server's 17 MiB, so the server's limit is
  // the one under test.
  client.socket.max_message_bytes = 32 * 1024 * 1024;
  client.socket.max_frame_bytes = 32 * 1024 * 1024;
  ScriptedGatewayClient gateway(server.io.executor(), server.url(), {.client = client});
  ASSERT_TRUE(server.wait_live());
  // A message of exactly the limit must still be acknowledged: the bound is inclusive, and one
  // byte more ends the session.
  ASSERT_TRUE(gateway.send_text(heartbeat_of_size(server.session_id, MAX_GATEWAY_SOCKET_MESSAGE_BYTES)));
  ASSERT_TRUE(gateway.wait_for([](const auto& frames) { return !frames.empty(); }));
  EXPECT_EQ(gateway.events("gateway.heartbeatAck").size(), 1u);

  (void)gateway.send_text(heartbeat_of_size(server.session_id, MAX_GATEWAY_SOCKET_MESSAGE_BYTES + 1));
  // The verdict rests on the end the server recorded, not on whether the oversized send succeeded.
  const auto ends = server.wait_ended();
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends[0].has_value());
  // The number is 17 * 1024 * 1024, the limit itself, not the 17825793 bytes that were sent.
  EXPECT_NE(ends[0]->find("exceeds the limit of 17825792 bytes"), std::string::npos) << *ends[0];
}

// Three ready sources, 3,000 waits: each source is picked about a third of the time.
TEST(GatewaySessionEvent, ThreeReadySourcesShareTheWaits) {
  constexpr int kWaits = 3000;
  wexo::testing::TestIo io;
  // Time moves only when the test advances this clock, so the test decides when a heartbeat is
  // due.
  async::ManualClock clock;
  // The socket: a loopback server session that hands its socket over, and a client that floods it.
  std::promise<net::WebSocket> handed;
  async::CancellationToken finished;  // the server session holds its socket until then
  std::promise<void> session_over;
  net::HttpServerOptions options;
  auto running = wexo::testing::start_server(
      io,
      [&](net::HttpRequest) -> asio::awaitable<net::HttpResponse> {
        co_return net::accept_websocket(
            [&handed, &session_over, finished](net::WebSocket socket) -> asio::awaitable<void> {
              // The test gets a copy of the socket while this coroutine stays suspended below,
              // which keeps the server session open during the waits.
              handed.set_value(socket);
              co_await finished.cancelled();
              session_over.set_value();
            },
            gateway_socket_options());
      },
      options);
  auto client = io.run(net::connect_websocket("ws://127.0.0.1:" + std::to_string(running.port()) + "/"));
  ASSERT_TRUE(client.has_value());
  net::WebSocket socket = handed.get_future().get();
  const std::string heartbeat =
      R"({"type":"event","event":"gateway.heartbeat","payload":{"sessionId":")" + Uuid::new_v4().to_string() + "\"}}";
  // The socket and the text are parameters, so they live in the coroutine's frame. Captures would
  // dangle, because the lambda is a temporary that is gone after this statement.
  auto flood = io.spawn([](net::WebSocket c, std::string text) -> asio::awaitable<void> {
    for (int i = 0; i < 2000; ++i) {
      auto sending = c.send_text(text);
      (void)co_await std::move(sending);
    }
  }(*client, heartbeat));

  // The 3100 fillers fit the capacity of 4096 and outnumber the 3000 waits, so the queue cannot
  // run dry even if every wait took from it.
  auto [outbound, queue] = make_gateway_outbound(4096);
  for (int i = 0; i < 3100; ++i) outbound.try_send(gateway_error_event("FILLER", "queued"));
  HeartbeatTicker ticker(clock, std::chrono::milliseconds(1000));
  // One full period passes before the first wait, so the ticker starts out ready like the other
  // two sources.
  clock.advance(std::chrono::seconds(1));
  GatewaySessionSources sources(queue, socket, ticker, std::make_shared<SessionRevocation>());
  // The waits run on one strand, as a session's do: the tasks watching the sources run there too.
  auto strand = asio::make_strand(io.executor());
  // Let the socket's reader fill its queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Indexed by the position of the event's alternative in its variant; index 2 is the heartbeat
  // tick.
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < kWaits; ++i) {
    GatewaySessionEvent event =
        io.run(asio::co_spawn(strand, next_gateway_session_event(sources), asio::use_awaitable));
    // Other kinds of event are not counted, though they use up a wait.
    if (event.kind.index() < 3) ++counts[event.kind.index()];
    if (event.kind.index() == 2) clock.advance(std::chrono::seconds(1));  // due again
    if (auto* inbound = std::get_if<GatewaySessionEvent::Inbound>(&event.kind)) {
      EXPECT_TRUE(inbound->message.has_value());
    }
  }
  // An even share would be 1000 picks; the test accepts 750 or more, which leaves room for chance.
  for (int count : counts) EXPECT_GE(count, kWaits / 4) << counts[0] << " " << counts[1] << " " << counts[2];
  // The order matters from here on: the watching tasks stop on their own strand, and only then may
  // the server session end and the server shut down.
  io.run(asio::co_spawn(strand, sources.stop(), asio::use_awaitable));
  finished.cancel();
  // The session's coroutine refers to promises on this stack frame, so the test must not go on to
  // leave before it has finished with them.
  session_over.get_future().wait();
  running.server.shutdown();
  // The drain ends the upgraded connection, whose reader may still wait for room in its full queue.
  running.served.wait();
  flood.wait();
}

// What a session writes in one go: a message a wait gave and the queue's backlog behind it, in
// order, up to the limit, ending after a message that ends the session; a close of the queue met on
// the way is left for the next wait.
TEST(GatewaySessionEvent, TakeQueuedGivesTheBacklogInOrder) {
  using protocol::AgentGatewayMessage;
  wexo::testing::TestIo io;
  async::ManualClock clock;
  // The clock is never advanced, so no heartbeat comes due in this test.
  HeartbeatTicker ticker(clock, std::chrono::milliseconds(60'000));
  net::WebSocket socket;  // not connected: the socket source only reports it closed
  auto [outbound, queue] = make_gateway_outbound(16);
  // The optional ends up holding the only sender, since the original is overwritten on the next
  // line. Resetting it later is therefore enough to close the queue.
  std::optional<GatewayOutbound> sender(outbound);
  outbound = GatewayOutbound();
  for (const char* code : {"M1", "M2", "M3", "M4", "M5"}) sender->try_send(gateway_error_event(code, "queued"));
  GatewaySessionSources sources(queue, socket, ticker, std::make_shared<SessionRevocation>());
  auto strand = asio::make_strand(io.executor());
  // Skips events from other sources, such as the report of the closed socket, until the queue
  // yields something. An empty result means the queue has closed.
  auto next_outbound = [&]() -> std::optional<AgentGatewayMessage> {
    for (;;) {
      GatewaySessionEvent event =
          io.run(asio::co_spawn(strand, next_gateway_session_event(sources), asio::use_awaitable));
      if (auto* out = std::get_if<GatewaySessionEvent::Outbound>(&event.kind)) return std::move(out->message);
    }
  };
  // The pointer is not checked, so this works only for error messages, which are all this test
  // queues.
  auto code_of = [](const AgentGatewayMessage& m) { return m.get_if<AgentGatewayMessage::Error>()->code; };
  // The first message comes from an ordinary wait, and take_queued then adds the backlog behind
  // it, on the strand the sources use.
  auto take = [&](std::size_t limit, bool (*last)(const AgentGatewayMessage&)) {
    auto first = next_outbound();
    EXPECT_TRUE(first.has_value());
    // The captured references stay valid because the closure is a named local and io.run returns
    // only once the coroutine is done.
    auto taking = [&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> codes;
      for (const auto& message : sources.take_queued(std::move(*first), limit, last)) codes.push_back(code_of(message));
      co_return codes;
    };
    return io.run(asio::co_spawn(strand, taking(), asio::use_awaitable));
  };
  constexpr auto never = [](const AgentGatewayMessage&) { return false; };
  constexpr auto at_m2 = [](const AgentGatewayMessage& m) {
    return m.get_if<AgentGatewayMessage::Error>()->code == "M2";
  };

  // M2 is included and ends the batch, although the limit of 10 leaves room and M3 to M5 are
  // waiting.
  EXPECT_EQ(take(10, at_m2), (std::vector<std::string>{"M1", "M2"}));
  // The limit counts the message the wait gave, so 2 means M3 and one more from the backlog.
  EXPECT_EQ(take(2, never), (std::vector<std::string>{"M3", "M4"}));
  // M5 must be taken while the sender still exists; the close then arrives between the wait and
  // take_queued, which is the case under test.
  auto last = [&] {
    auto first = next_outbound();
    EXPECT_TRUE(first.has_value());
    sender.reset();                                              // the last sender is gone: the queue closes behind M5
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the source sees the close
    auto taking = [&]() -> asio::awaitable<std::size_t> {
      co_return sources.take_queued(std::move(*first), 10, never).size();
    };
    return io.run(asio::co_spawn(strand, taking(), asio::use_awaitable));
  };
  // Only M5 is returned: the close is neither counted as a message nor swallowed, and the next
  // wait reports it.
  EXPECT_EQ(last(), 1u);
  EXPECT_FALSE(next_outbound().has_value()) << "the close is reported";
  io.run(asio::co_spawn(strand, sources.stop(), asio::use_awaitable));
}

}  // namespace gateway_socket_test
}  // namespace wexo::server
