// The relay of a caller's runtime socket to a scripted extension over real loopback WebSockets:
// what passes on and what is answered here, pings, how either side's end closes both, and the
// ends by credential and expiry on a manual clock.
#include "server/runtime_extensions/runtime_socket_relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/websocket_peer.hpp"

namespace wexo::server::runtime_extensions {
namespace runtime_socket_relay_test {

namespace asio = boost::asio;
using net::WebSocket;
using net::WebSocketMessage;
using wexo::testing::PeerStep;
using Kind = WebSocketMessage::Kind;
using namespace std::chrono_literals;

constexpr std::string_view kRejection =
    R"({"error":{"code":-32600,"data":{"code":"invalid_request"},"message":"The JSON-RPC request is invalid."},"id":null,"jsonrpc":"2.0"})";

std::string not_available(std::string_view id) {
  return R"({"error":{"code":-32601,"data":{"code":"method_not_found"},"message":"The runtime method is not available."},"id":)" +
         std::string(id) + R"(,"jsonrpc":"2.0"})";
}

gateway::RuntimeExtension extension() {
  gateway::RuntimeExtensionManifest manifest{.schema_version = 1,
                                             .id = "acme.runtime",
                                             .name = "Acme runtime",
                                             .protocol = std::string(gateway::RUNTIME_EXTENSION_PROTOCOL),
                                             .capabilities = {"runtime.rpc"},
                                             .rpc_methods = {"ping", "tools.invoke"}};
  return gateway::RuntimeExtension::from_config(std::move(manifest), "http://127.0.0.1:9/", "extension-credential-0123")
      .value();
}

struct RelaySetup {
  std::vector<PeerStep> extension_script = {PeerStep::echo_until_close()};
  async::Clock* clock = nullptr;
  std::optional<Timestamp> expires_at;
};

// A scripted extension, a loopback server whose route relays to it, and a client of that route.
class Relay {
 public:
  explicit Relay(RelaySetup setup = {}) {
    net::WebSocketOptions recording;
    recording.report_pings = true;
    extension_.emplace(io.executor(),
                       wexo::testing::ScriptedPeerOptions{.script = setup.extension_script, .socket = recording});
    auto valid = valid_;
    auto ended = ended_;
    const std::string upstream_url = extension_->url("/v1/rpc");
    server_.emplace(wexo::testing::start_server(io, [=](net::HttpRequest) -> asio::awaitable<net::HttpResponse> {
      net::WebSocketClientOptions options;
      options.socket.report_pings = true;
      auto connecting = net::connect_websocket(upstream_url, std::move(options));
      auto upstream = co_await std::move(connecting);
      if (!upstream) co_return net::HttpResponse::text(503, upstream.error().message);
      RuntimeSocketRelay relay{*upstream, extension(), {}};
      relay.credential.clock = setup.clock;
      relay.credential.expires_at = setup.expires_at;
      relay.credential.still_valid = [valid]() -> asio::awaitable<bool> { co_return valid->load(); };
      co_return net::accept_websocket([relay, ended](WebSocket client) -> asio::awaitable<void> {
        auto relaying = proxy_runtime_extension_socket(std::move(client), relay);
        co_await std::move(relaying);
        ended->set_value();
      });
    }));
    net::WebSocketClientOptions client;
    client.socket.report_pings = true;
    auto connected =
        io.run(net::connect_websocket("ws://" + server_->server.local_address().to_string() + "/", std::move(client)));
    if (!connected) throw std::runtime_error(connected.error().message);
    client_ = *connected;
  }
  ~Relay() {
    client_ = WebSocket();
    server_->server.shutdown();
    server_->served.wait();
    extension_->stop();
  }

  bool send(std::string text) { return io.run(client_.send_text(std::move(text))).has_value(); }
  // The next message of the client other than a pong.
  WebSocketMessage next() {
    for (;;) {
      auto message = io.run(client_.receive());
      if (!message) return WebSocketMessage{Kind::close, "failed: " + message.error().message, std::nullopt};
      if (message->kind != Kind::pong) return *message;
    }
  }
  WebSocketMessage next_pong() {
    for (;;) {
      auto message = io.run(client_.receive());
      if (!message) return WebSocketMessage{Kind::close, "failed: " + message.error().message, std::nullopt};
      if (message->kind == Kind::pong) return *message;
    }
  }
  // Everything the extension received, once its session has ended.
  std::vector<WebSocketMessage> extension_received() {
    EXPECT_TRUE(extension_->wait_for_sessions(1));
    return extension_->received();
  }
  std::vector<WebSocketMessage> extension_texts() {
    std::vector<WebSocketMessage> texts;
    for (auto& m : extension_->received()) {
      if (m.kind == Kind::text) texts.push_back(m);
    }
    return texts;
  }
  bool wait_ended() { return ended_future_.wait_for(10s) == std::future_status::ready; }
  void set_valid(bool valid) { valid_->store(valid); }

  wexo::testing::TestIo io;
  WebSocket client_;

 private:
  std::shared_ptr<std::atomic<bool>> valid_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::promise<void>> ended_ = std::make_shared<std::promise<void>>();
  std::future<void> ended_future_ = ended_->get_future();
  std::optional<wexo::testing::ScriptedWebSocketPeer> extension_;
  std::optional<wexo::testing::RunningServer> server_;
};

void expect_close_without_status(const WebSocketMessage& message) {
  EXPECT_EQ(message.kind, Kind::close) << message.data;
  EXPECT_EQ(message.close_code, std::nullopt);
}

TEST(RuntimeSocketRelay, DeclaredRequestsGoOnRewrittenEverythingElseIsAnsweredHere) {
  Relay relay;
  struct Case {
    std::string sent;
    std::string answer;  // what the client gets back: an error, or the extension's echo
    bool forwarded;
  };
  const std::vector<Case> cases = {
      {"[1]", std::string(kRejection), false},
      {"[]", std::string(kRejection), false},
      {"{not json", std::string(kRejection), false},
      {R"({"jsonrpc":"2","id":7,"method":"ping"})", std::string(kRejection), false},
      {R"({"jsonrpc":"2.0","id":7,"method":"ab"})", std::string(kRejection), false},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/invoke"})", std::string(kRejection), false},
      {R"({"jsonrpc":"2.0","id":7,"method":"session.start"})", not_available("7"), false},
      {R"({"jsonrpc":"2.0","id":"a","method":"Ping"})", not_available("\"a\""), false},
      {R"({"jsonrpc":"2.0","method":"session.start"})", not_available("null"), false},
      {R"({"method":" ping ","jsonrpc":"2.0","id":1})", R"({"id":1,"jsonrpc":"2.0","method":" ping "})", true},
      {R"({"method": "tools.invoke", "params": {"b":1,"a":2}, "jsonrpc": "2.0", "id": 1})",
       R"({"id":1,"jsonrpc":"2.0","method":"tools.invoke","params":{"a":2,"b":1}})", true},
  };
  std::vector<std::string> forwarded;
  for (const Case& c : cases) {
    ASSERT_TRUE(relay.send(c.sent));
    EXPECT_EQ(relay.next(), WebSocketMessage::text(c.answer)) << c.sent;
    if (c.forwarded) forwarded.push_back(c.answer);
  }
  std::vector<WebSocketMessage> expected;
  for (auto& text : forwarded) expected.push_back(WebSocketMessage::text(text));
  EXPECT_EQ(relay.extension_texts(), expected);
}

TEST(RuntimeSocketRelay, PingsOfEitherSideAreAnsweredWithTheirPayload) {
  Relay relay({.extension_script = {PeerStep::send_ping("from the extension"), PeerStep::echo_until_close()}});
  ASSERT_TRUE(relay.io.run(relay.client_.send_ping("from the client")));
  EXPECT_EQ(relay.next_pong(), (WebSocketMessage{Kind::pong, "from the client", std::nullopt}));
  // The relay still works, and the extension got its pong and no ping of the client.
  ASSERT_TRUE(relay.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  EXPECT_EQ(relay.next(), WebSocketMessage::text(R"({"id":2,"jsonrpc":"2.0","method":"ping"})"));
  ASSERT_TRUE(relay.io.run(relay.client_.close()));
  bool pong = false;
  for (const auto& m : relay.extension_received()) {
    EXPECT_NE(m.kind, Kind::ping);
    pong = pong || (m.kind == Kind::pong && m.data == "from the extension");
  }
  EXPECT_TRUE(pong);
}

TEST(RuntimeSocketRelay, ABinaryMessageFromTheCallerClosesBothSidesWithoutStatus) {
  Relay relay;
  ASSERT_TRUE(relay.io.run(relay.client_.send_binary("\x01\x02")));
  expect_close_without_status(relay.next());
  const auto received = relay.extension_received();
  ASSERT_FALSE(received.empty());
  expect_close_without_status(received.back());
  EXPECT_TRUE(relay.wait_ended());
}

TEST(RuntimeSocketRelay, TheExtensionsCloseGivesTheCallerACloseWithoutStatus) {
  Relay relay({.extension_script = {PeerStep::send_text("hello"), PeerStep::close(4000, "extension done")}});
  EXPECT_EQ(relay.next(), WebSocketMessage::text("hello"));
  expect_close_without_status(relay.next());
  EXPECT_TRUE(relay.wait_ended());
}

// Both sides closed with `code` (none: without status).
void expect_both_closed(Relay& relay, std::optional<std::uint16_t> code) {
  const WebSocketMessage last = relay.next();
  EXPECT_EQ(last.kind, Kind::close) << last.data;
  EXPECT_EQ(last.close_code, code);
  const auto received = relay.extension_received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().kind, Kind::close);
  EXPECT_EQ(received.back().close_code, code);
  EXPECT_TRUE(relay.wait_ended());
}

TEST(RuntimeSocketRelay, ALaunchSessionsExpiryClosesBothSidesWith1008) {
  async::ManualClock clock;
  Relay relay(
      {.clock = &clock, .expires_at = std::chrono::time_point_cast<Timestamp::duration>(clock.wall_now()) + 45s});
  ASSERT_TRUE(clock.wait_for_sleepers(1));  // the credential's next check
  clock.advance(30s);                       // a check that passes changes nothing
  ASSERT_TRUE(relay.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  EXPECT_EQ(relay.next(), WebSocketMessage::text(R"({"id":1,"jsonrpc":"2.0","method":"ping"})"));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(15s);
  expect_both_closed(relay, 1008);
}

TEST(RuntimeSocketRelay, ACredentialFailingItsCheckClosesBothSidesWith1008) {
  async::ManualClock clock;
  Relay relay({.clock = &clock});
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  relay.set_valid(false);
  clock.advance(kSocketCredentialRecheck);
  expect_both_closed(relay, 1008);
}

}  // namespace runtime_socket_relay_test
}  // namespace wexo::server::runtime_extensions
