#pragma once
// A scripted WebSocket server on 127.0.0.1 for tests of WebSocket clients.
//
//   ScriptedWebSocketPeer peer(io.executor(), {.script = {PeerStep::expect_text("hello"),
//                                                          PeerStep::send_text("world"),
//                                                          PeerStep::close(1000, "bye")}});
//   ... connect a client to peer.url("/connect") ...
//   peer.wait_for_sessions(1); EXPECT_TRUE(peer.mismatches().empty());
//
// Every connection runs the script from the start; afterwards the peer keeps receiving (and
// recording) until the socket ends. Everything received is recorded, pings and pongs when the
// socket options report them.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/clock.hpp"
#include "common/net/http_server.hpp"
#include "common/net/websocket.hpp"

namespace wexo::testing {

struct PeerStep {
  enum class Kind {
    send_text,
    send_binary,
    send_ping,
    expect_text,
    expect_binary,
    expect_close,
    receive,
    close,
    close_without_status,
    echo_until_close,
    pause
  };
  Kind kind = Kind::receive;
  std::string data;
  std::uint16_t code = 1000;
  std::chrono::milliseconds duration{0};

  static PeerStep send_text(std::string text) { return {Kind::send_text, std::move(text)}; }
  static PeerStep send_binary(std::string bytes) { return {Kind::send_binary, std::move(bytes)}; }
  static PeerStep send_ping(std::string payload = {}) { return {Kind::send_ping, std::move(payload)}; }
  // The next text/binary message must equal `data` (pings and pongs are skipped).
  static PeerStep expect_text(std::string text) { return {Kind::expect_text, std::move(text)}; }
  static PeerStep expect_binary(std::string bytes) { return {Kind::expect_binary, std::move(bytes)}; }
  // The next message must be a close.
  static PeerStep expect_close() { return {Kind::expect_close}; }
  // Waits for any one message.
  static PeerStep receive() { return {Kind::receive}; }
  static PeerStep close(std::uint16_t code = 1000, std::string reason = {}) {
    return {Kind::close, std::move(reason), code};
  }
  static PeerStep close_without_status() { return {Kind::close_without_status}; }
  // Sends every text or binary message back until the socket ends.
  static PeerStep echo_until_close() { return {Kind::echo_until_close}; }
  static PeerStep pause(std::chrono::milliseconds duration) { return {Kind::pause, {}, 0, duration}; }
};

struct ScriptedPeerOptions {
  std::vector<PeerStep> script;
  net::WebSocketOptions socket;
  std::optional<net::ServerTls> tls;
  int refuse_status = 0;              // non-zero: answer upgrades with this status instead
  net::HttpHeaders response_headers;  // added to the 101 answer
  async::Clock* clock = nullptr;      // times pause steps; the system clock when null
};

class ScriptedWebSocketPeer {
 public:
  ScriptedWebSocketPeer(boost::asio::any_io_executor executor, ScriptedPeerOptions options);
  ~ScriptedWebSocketPeer();
  ScriptedWebSocketPeer(const ScriptedWebSocketPeer&) = delete;
  ScriptedWebSocketPeer& operator=(const ScriptedWebSocketPeer&) = delete;

  // "ws://127.0.0.1:PORT" + path (wss with TLS).
  std::string url(std::string_view path = "/") const;

  std::vector<net::HttpRequest> upgrade_requests() const;
  std::vector<net::WebSocketMessage> received() const;
  std::vector<std::string> mismatches() const;  // expectations that did not hold, described
  // Waits until `count` sessions have ended; false on timeout.
  bool wait_for_sessions(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::optional<net::HttpServer> server_;
  std::string scheme_;
  std::shared_ptr<std::promise<void>> stopped_;
  bool stopped_waited_ = false;
};

}  // namespace wexo::testing
