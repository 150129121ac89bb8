#pragma once
// Internal to common/net: a WebSocket over one transport stream (PlainStream or TlsStream). The
// socket's own operations are compiled once per stream type in websocket_socket_<stream>.cpp (its
// reads and writes, websocket_socket_io.hpp, over TLS in websocket_socket_read_tls.cpp and
// websocket_socket_write_tls.cpp); the client handshake in websocket_client_<stream>.cpp and the
// server side in websocket_server_<stream>.cpp. Beast's composed operations make each of these
// heavy to compile, so each compiles in its own translation unit.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/async/async_mutex.hpp"
#include "common/async/clock.hpp"
#include "common/net/detail/deadline.hpp"
#include "common/net/detail/frame_guard.hpp"
#include "common/net/detail/streams.hpp"
#include "common/net/detail/websocket_impl.hpp"
#include "common/net/detail/websocket_session.hpp"

namespace wexo::net::detail {

template <class Stream>
class SocketImpl;

// Client side: the upgrade request, with `headers` added.
template <class Stream>
boost::asio::awaitable<Result<void, NetError>> client_handshake(SocketImpl<Stream>& socket, const std::string& host,
                                                                const std::string& target, HttpHeaders headers);
// Server side: answers the upgrade request with 101, `headers` added, no subprotocol.
template <class Stream>
boost::asio::awaitable<bool> server_accept(SocketImpl<Stream>& socket, const BeastRequest& request,
                                           HttpHeaders headers);

template <class Stream>
class SocketImpl final : public WebSocket::Impl, public std::enable_shared_from_this<SocketImpl<Stream>> {
 public:
  SocketImpl(Stream stream, bool client, const WebSocketOptions& options);

  void start_reader();

  boost::asio::awaitable<Result<void, NetError>> write(WebSocketMessage::Kind kind, std::string data) override;
  boost::asio::awaitable<Result<void, NetError>> write_texts(std::vector<std::string> texts) override;
  boost::asio::awaitable<Result<void, NetError>> close(std::optional<WebSocketCloseStatus> status) override;
  boost::asio::awaitable<Result<void, NetError>> close_without_reply() override;
  void abort() override;
  void set_message_limit(std::size_t bytes) override {
    this->options.max_message_bytes = bytes;
    ws_.read_message_max(bytes);
  }

 private:
  using WsStream = boost::beast::websocket::stream<FrameGuard<Stream>>;

  void after_handshake();
  boost::asio::awaitable<void> read_loop();
  void record_peer_close();
  // Once the peer's close frame has arrived, the reader answers it and waits for the peer to end the
  // connection; a peer that keeps it open is cut off after the close timeout.
  void limit_peer_linger();
  boost::asio::awaitable<void> finish(const boost::system::error_code& ec);
  // The last event goes out once the reader has stopped and a close this side started is over:
  // the peer's close when one arrived, else why the socket failed.
  void emit_final_if_done();
  // A close frame (with `code` as its status, or none) written under Beast, straight to the stream,
  // with the write lock held: after Beast has failed the stream (the frame guard refused a frame:
  // status 1009), and for a close that waits for no reply.
  boost::asio::awaitable<boost::system::error_code> write_raw_close(std::optional<std::uint16_t> code);
  // After the close frame of a refused frame: the peer is usually still sending that frame, so the
  // connection lingers for at most the close timeout before it closes (linger.hpp).
  boost::asio::awaitable<void> drain_after_close();
  // Cancels a close that could not finish and the read it waits on (see close()).
  void break_close_deadlock();
  bool client_role() const { return client_; }
  // TCP_CORK: while set, what is written waits in the socket until it is cleared (or fills a segment).
  bool hold_transmission(bool on);

  WsStream ws_;
  async::AsyncMutex write_lock_;  // one write (message, ping or close) at a time
  boost::asio::cancellation_signal close_cancel_;
  boost::asio::cancellation_signal read_cancel_;
  bool aborted_ = false;
  bool client_ = false;
  bool close_sent_ = false;
  bool close_done_ = false;
  bool reader_done_ = false;
  bool final_sent_ = false;
  std::optional<WebSocketMessage> peer_close_;
  std::unique_ptr<Deadline> peer_linger_;
  NetError reader_error_;

  template <class S>
  friend boost::asio::awaitable<Result<void, NetError>> client_handshake(SocketImpl<S>& socket, const std::string& host,
                                                                         const std::string& target,
                                                                         HttpHeaders headers);
  template <class S>
  friend boost::asio::awaitable<bool> server_accept(SocketImpl<S>& socket, const BeastRequest& request,
                                                    HttpHeaders headers);
};

extern template class SocketImpl<PlainStream>;
extern template class SocketImpl<TlsStream>;

// ---- The socket's own operations (websocket_socket_<stream>.cpp); its reads and writes are in
// websocket_socket_io.hpp ----

template <class Stream>
SocketImpl<Stream>::SocketImpl(Stream stream, bool client, const WebSocketOptions& options)
    : Impl(boost::beast::get_lowest_layer(stream).get_executor(), options),
      ws_(FrameGuard<Stream>(std::move(stream), FrameScanner(options.max_frame_bytes, client), options.close_timeout)),
      client_(client) {
  namespace websocket = boost::beast::websocket;
  ws_.read_message_max(options.max_message_bytes);
  ws_.auto_fragment(false);
  ws_.set_option(websocket::permessage_deflate{});
  ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == websocket::frame_type::close) {
      record_peer_close();
      limit_peer_linger();
      return;
    }
    if (!this->options.report_pings) return;
    WebSocketMessage notice;
    notice.kind = kind == websocket::frame_type::ping ? WebSocketMessage::Kind::ping : WebSocketMessage::Kind::pong;
    notice.data = std::string(payload);
    events.try_send(std::move(notice));  // a full queue drops the notice; the pong is sent regardless
  });
}

template <class Stream>
void SocketImpl<Stream>::start_reader() {
  boost::asio::co_spawn(
      strand, [self = this->shared_from_this()] { return self->read_loop(); }, boost::asio::detached);
}

template <class Stream>
void SocketImpl<Stream>::abort() {
  open = false;
  aborted_ = true;
  boost::beast::get_lowest_layer(ws_).close();
  events.close();  // frees a reader waiting for room
}

template <class Stream>
void SocketImpl<Stream>::after_handshake() {
  namespace websocket = boost::beast::websocket;
  ws_.set_option(websocket::stream_base::timeout{options.close_timeout, websocket::stream_base::none(), false});
  ws_.write_buffer_bytes(64 * 1024);
  open = true;
}

template <class Stream>
void SocketImpl<Stream>::record_peer_close() {
  namespace websocket = boost::beast::websocket;
  if (peer_close_) return;
  const auto& reason = ws_.reason();
  WebSocketMessage close{WebSocketMessage::Kind::close, std::string(reason.reason.data(), reason.reason.size()),
                         std::nullopt};
  if (reason.code != websocket::close_code::none) close.close_code = reason.code;
  peer_close_ = std::move(close);
}

template <class Stream>
void SocketImpl<Stream>::limit_peer_linger() {
  if (reader_done_ || peer_linger_) return;
  peer_linger_ = std::make_unique<Deadline>(strand, async::SystemClock::instance(), options.close_timeout);
  peer_linger_->on_expiry([weak = this->weak_from_this()] {
    if (auto self = weak.lock(); self && !self->reader_done_) boost::beast::get_lowest_layer(self->ws_).close();
  });
}

template <class Stream>
void SocketImpl<Stream>::break_close_deadlock() {
  if (close_done_) return;
  close_cancel_.emit(boost::asio::cancellation_type::terminal);
  read_cancel_.emit(boost::asio::cancellation_type::terminal);
}

template <class Stream>
void SocketImpl<Stream>::emit_final_if_done() {
  if (final_sent_ || !reader_done_ || (close_sent_ && !close_done_)) return;
  final_sent_ = true;
  if (peer_close_ && reader_error_.code != NetErrc::too_large) {
    finish_events(*peer_close_);
  } else {
    finish_events(unexpected(reader_error_));
  }
  boost::beast::get_lowest_layer(ws_).close();
}

// ---- Client side (websocket_client_<stream>.cpp) ----

template <class Stream>
boost::asio::awaitable<Result<void, NetError>> client_handshake(SocketImpl<Stream>& socket, const std::string& host,
                                                                const std::string& target, HttpHeaders headers) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  auto& ws = socket.ws_;
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
    for (const auto& [name, value] : headers) {
      if (!is_upgrade_managed(name)) request.insert(name, value);
    }
  }));
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, host, target, use_tuple);
  if (ec == websocket::error::upgrade_declined) {
    NetError error{NetErrc::protocol,
                   "the WebSocket upgrade was refused with status " + std::to_string(response.result_int())};
    error.http_status = static_cast<int>(response.result_int());
    co_return unexpected(std::move(error));
  }
  if (ec) co_return unexpected(NetError{NetErrc::protocol, "the WebSocket handshake failed: " + ec.message()});
  socket.after_handshake();
  co_return Result<void, NetError>{};
}

template <class Stream>
boost::asio::awaitable<Result<WebSocket, NetError>> open_websocket_client(Stream stream, const ClientEndpoint& endpoint,
                                                                          WebSocketClientOptions& options,
                                                                          Deadline& deadline) {
  auto impl = std::make_shared<SocketImpl<Stream>>(std::move(stream), true, options.socket);
  deadline.on_expiry([impl] { impl->abort(); });
  auto shaken = co_await client_handshake(*impl, endpoint.host_header, endpoint.target, std::move(options.headers));
  deadline.on_expiry(nullptr);
  if (deadline.expired()) co_return unexpected(NetError{NetErrc::timed_out, "the WebSocket handshake timed out"});
  if (!shaken) co_return unexpected(std::move(shaken).error());
  impl->start_reader();
  co_return WebSocket(impl, true);
}

// ---- Server side (websocket_server_<stream>.cpp) ----

template <class Stream>
boost::asio::awaitable<bool> server_accept(SocketImpl<Stream>& socket, const BeastRequest& request,
                                           HttpHeaders headers) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  auto& ws = socket.ws_;
  ws.set_option(websocket::stream_base::timeout{socket.options.close_timeout, websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::response_type& response) {
    for (const auto& [name, value] : headers) {
      if (!is_upgrade_managed(name) && !equals_ignore_case(name, "sec-websocket-protocol"))
        response.insert(name, value);
    }
  }));
  auto [ec] = co_await ws.async_accept(request, use_tuple);
  if (ec) co_return false;
  socket.after_handshake();
  co_return true;
}

// NOLINTBEGIN(bugprone-use-after-move): clang-tidy 14 reads the coroutine frame's own copies of the
// parameters as uses after the move.
template <class Stream>
boost::asio::awaitable<void> serve_websocket_upgrade(Stream stream, BeastRequest request, HttpRequest,
                                                     std::shared_ptr<WebSocketUpgrade> upgrade,
                                                     HttpHeaders response_headers,
                                                     std::function<void(UpgradedControl)> publish,
                                                     std::function<void()> authenticated) {
  auto impl = std::make_shared<SocketImpl<Stream>>(std::move(stream), false, upgrade->options);
  if (upgrade->options.authentication_timeout) {
    impl->peer_authenticated = false;
    impl->on_authenticated = std::move(authenticated);
  }
  publish(UpgradedControl{[impl] {
                            if (impl->open) {
                              WebSocket::Impl::going_away(impl);
                            } else {
                              impl->abort();
                            }
                          },
                          [impl] { impl->abort(); }});
  if (!co_await server_accept(*impl, request, std::move(response_headers))) co_return;
  impl->start_reader();
  try {
    co_await upgrade->session(WebSocket(impl, false));
  } catch (...) {
  }
  if (impl->open) {
    std::optional<WebSocketCloseStatus> normal(std::in_place, WebSocketCloseStatus{1000, ""});
    (void)co_await impl->close(std::move(normal));
  }
  impl->abort();
}
// NOLINTEND(bugprone-use-after-move)

}  // namespace wexo::net::detail
