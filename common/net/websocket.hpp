#pragma once
// WebSocket client and server sockets: text and binary messages, frame and message size limits,
// close frames with or without a status, and pings visible to the owner on request. One reader
// task per socket reads the peer and queues what it gets for receive().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/net/http_message.hpp"
#include "common/net/net_error.hpp"
#include "common/net/tls.hpp"
#include "common/result.hpp"

namespace wexo::async {
class Clock;
}

namespace wexo::net {

struct WebSocketMessage {
  enum class Kind { text, binary, ping, pong, close };
  Kind kind = Kind::text;
  std::string data;                         // the payload; a close's reason
  std::optional<std::uint16_t> close_code;  // close only: none when the peer sent no status

  static WebSocketMessage text(std::string data) { return {Kind::text, std::move(data), std::nullopt}; }
  static WebSocketMessage binary(std::string data) { return {Kind::binary, std::move(data), std::nullopt}; }
  friend bool operator==(const WebSocketMessage&, const WebSocketMessage&) = default;
};

struct WebSocketCloseStatus {
  std::uint16_t code = 1000;
  std::string reason;  // at most 123 bytes
};

struct WebSocketOptions {
  std::size_t max_frame_bytes = 16 * 1024 * 1024;    // a larger incoming frame fails the socket
  std::size_t max_message_bytes = 64 * 1024 * 1024;  // a larger incoming message: close 1009, socket fails
  bool report_pings = false;                         // pings and pongs from the peer also come out of receive()
  std::size_t receive_queue = 64;                    // messages the reader holds before it stops reading the peer
  std::chrono::milliseconds close_timeout{5'000};    // waiting for the peer's close reply
  // Server side: when set, the peer is to authenticate inside the socket. Until the owner calls
  // WebSocket::authenticated(), the server counts the connection among the first it sheds when
  // crowded, and closes it once this long has passed since the upgrade.
  std::optional<std::chrono::milliseconds> authentication_timeout;
};

// A handle to one socket; copies share it. The client side's socket is closed once the last copy
// is gone.
class WebSocket {
 public:
  struct Impl;
  struct Handle;
  WebSocket() = default;  // not connected: every call fails with NetErrc::closed
  WebSocket(std::shared_ptr<Impl> impl, bool close_on_release);

  // The next message in arrival order. The peer's close comes out once, as a message of kind
  // close; after it, or after a failure (an error), every call fails with NetErrc::closed.
  // Call from one task at a time.
  boost::asio::awaitable<Result<WebSocketMessage, NetError>> receive();
  // What receive() would give now, without waiting; none when nothing has arrived yet.
  std::optional<Result<WebSocketMessage, NetError>> try_receive();

  boost::asio::awaitable<Result<void, NetError>> send_text(std::string text);
  boost::asio::awaitable<Result<void, NetError>> send_binary(std::string bytes);
  boost::asio::awaitable<Result<void, NetError>> send_ping(std::string payload = {});  // at most 125 bytes
  // Sends text messages in order, handed to the network together: the peer is woken once for all
  // of them, not once each. On a failure none counts as sent.
  boost::asio::awaitable<Result<void, NetError>> send_texts(std::vector<std::string> texts);
  // Sends a close frame (without a status when `status` is empty) and waits, at most the close
  // timeout, for the peer's reply, which receive() then reports. Sends may come from any task.
  boost::asio::awaitable<Result<void, NetError>> close(
      std::optional<WebSocketCloseStatus> status = WebSocketCloseStatus{});
  // Sends a close frame without a status, waits until it is written (at most the close timeout),
  // and drops the connection without waiting for the peer's reply. Fails when the socket is
  // already closed or the write fails; the connection is dropped either way.
  boost::asio::awaitable<Result<void, NetError>> close_without_reply();

  // False once a close was sent or received, or the socket failed.
  bool is_open() const;

  // Server side: the peer has proved who it is (see WebSocketOptions::authentication_timeout), so
  // its connection keeps its slot. Once is enough; later calls, and calls on a socket that awaits
  // no authentication, do nothing.
  void authenticated();
  // False while a socket that awaits authentication has not been told it, and for a socket that is
  // not connected; true otherwise.
  bool is_authenticated() const;

  // Replaces the limit on incoming messages (WebSocketOptions::max_message_bytes) from the next
  // frame on, the one being waited for included: e.g. raised once the peer is authenticated.
  void set_max_message_bytes(std::size_t bytes);

 private:
  std::shared_ptr<Handle> handle_;
};

// Server side: what HttpResponse::upgrade holds.
struct WebSocketUpgrade {
  WebSocketOptions options;
  // Runs once the upgrade is answered; the socket is closed (status 1000) when it returns.
  std::function<boost::asio::awaitable<void>(WebSocket)> session;
};

// A handler's answer that switches an upgrade request to a WebSocket running `session`. The
// server answers 101 with the response's headers added and never selects a subprotocol.
HttpResponse accept_websocket(std::function<boost::asio::awaitable<void>(WebSocket)> session,
                              WebSocketOptions options = {});

struct WebSocketClientOptions {
  HttpHeaders headers;  // added to the upgrade request, e.g. Authorization
  std::optional<PinnedCertificate> pinned_certificate;
  std::chrono::milliseconds handshake_timeout{10'000};  // resolve, connect, TLS and upgrade together
  WebSocketOptions socket;
  async::Clock* clock = nullptr;  // times the handshake deadline; the system clock when null
  // The socket runs on the connecting task's own executor, which must then be a strand: a task on
  // that strand writes without a task of its own and reads what the reader queued without a hop.
  bool on_caller_strand = false;
};

// Opens a ws:// or wss:// URL (same TLS rules as HttpClient). A refused upgrade fails with
// NetErrc::protocol and the server's status in `http_status`.
boost::asio::awaitable<Result<WebSocket, NetError>> connect_websocket(std::string url,
                                                                      WebSocketClientOptions options = {});

}  // namespace wexo::net
