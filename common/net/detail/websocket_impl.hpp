#pragma once
// Internal to common/net: the state of a WebSocket that does not depend on its transport (the
// queue receive() reads), and opening a client socket over a connected stream. The socket over
// each stream type is detail/websocket_socket.hpp.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/channel.hpp"
#include "common/net/detail/client_connect.hpp"
#include "common/net/websocket.hpp"

namespace wexo::net {

// What receive() gives last: the peer's close, or why the socket failed.
using WebSocketFinalEvent = Result<WebSocketMessage, NetError>;

struct WebSocket::Impl {
  Impl(boost::asio::any_io_executor s, const WebSocketOptions& o)
      : strand(std::move(s)), options(o), events(std::max<std::size_t>(o.receive_queue, 1)) {}
  virtual ~Impl() = default;

  // Each of these runs on `strand`.
  virtual boost::asio::awaitable<Result<void, NetError>> write(WebSocketMessage::Kind kind, std::string data) = 0;
  virtual boost::asio::awaitable<Result<void, NetError>> write_texts(std::vector<std::string> texts) = 0;
  virtual boost::asio::awaitable<Result<void, NetError>> close(std::optional<WebSocketCloseStatus> status) = 0;
  virtual boost::asio::awaitable<Result<void, NetError>> close_without_reply() = 0;
  virtual void abort() = 0;
  virtual void set_message_limit(std::size_t bytes) = 0;

  // Runs on the caller's executor: the channel is safe across threads.
  boost::asio::awaitable<Result<WebSocketMessage, NetError>> receive();
  std::optional<WebSocketFinalEvent> try_receive();

  // Leaves the last event for receive() and ends the stream of messages.
  void finish_events(WebSocketFinalEvent last);

  // Closes with 1001 in a task of its own, which holds `self` (this socket) until the close ends.
  static void going_away(std::shared_ptr<Impl> self);

  boost::asio::any_io_executor strand;
  WebSocketOptions options;
  async::Channel<WebSocketMessage> events;  // fed by the socket's one reader task
  std::mutex final_mutex;
  std::optional<WebSocketFinalEvent> final_event;
  std::atomic<bool> open{false};
  // Server side: false until WebSocket::authenticated() when the socket awaits authentication;
  // then `on_authenticated` (the connection's, called on `strand`) is told once.
  std::atomic<bool> peer_authenticated{true};
  std::function<void()> on_authenticated;
  bool finished = false;  // receive() gave the last event (receive is called by one task at a time)
};

namespace detail {

NetError websocket_closed_error();

// Fields of the upgrade exchange that the WebSocket handshake sets itself.
bool is_upgrade_managed(std::string_view name);

// Client side: the upgrade handshake on a connected stream (PlainStream or TlsStream), then the
// reader task. `deadline` interrupts the handshake.
template <class Stream>
boost::asio::awaitable<Result<WebSocket, NetError>> open_websocket_client(Stream stream, const ClientEndpoint& endpoint,
                                                                          WebSocketClientOptions& options,
                                                                          Deadline& deadline);

}  // namespace detail
}  // namespace wexo::net
