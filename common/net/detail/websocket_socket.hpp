#pragma once
// Internal to common/net: a WebSocket over one transport stream (PlainStream or TlsStream). The
// socket's own operations (reading, writing, closing) are compiled once per stream type in
// websocket_socket_<stream>.cpp; the client handshake in websocket_client_<stream>.cpp and the
// server side in websocket_server_<stream>.cpp. Beast's composed operations make each of these
// heavy to compile, so each compiles in its own translation unit.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/async/async_mutex.hpp"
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
boost::asio::awaitable<bool> server_accept(SocketImpl<Stream>& socket, const BeastRequest& request, HttpHeaders headers);

template <class Stream>
class SocketImpl final : public WebSocket::Impl, public std::enable_shared_from_this<SocketImpl<Stream>> {
 public:
  SocketImpl(Stream stream, bool client, const WebSocketOptions& options);

  void start_reader();

  boost::asio::awaitable<Result<void, NetError>> write(WebSocketMessage::Kind kind, std::string data) override;
  boost::asio::awaitable<Result<void, NetError>> close(std::optional<WebSocketCloseStatus> status) override;
  void abort() override;

 private:
  using WsStream = boost::beast::websocket::stream<FrameGuard<Stream>>;

  void after_handshake();
  boost::asio::awaitable<void> read_loop();
  void record_peer_close();
  boost::asio::awaitable<void> finish(const boost::system::error_code& ec);
  // The last event goes out once the reader has stopped and a close this side started is over:
  // the peer's close when one arrived, else why the socket failed.
  void emit_final_if_done();
  // Beast has failed the stream once the frame guard refused a frame; tell the peer why with a
  // close frame (status 1009) written under the stream, before the connection is dropped.
  boost::asio::awaitable<void> send_raw_close_too_big();
  bool client_role() const { return client_; }

  WsStream ws_;
  async::AsyncMutex write_lock_;  // one write (message, ping or close) at a time
  bool aborted_ = false;
  bool client_ = false;
  bool close_sent_ = false;
  bool close_done_ = false;
  bool reader_done_ = false;
  bool final_sent_ = false;
  std::optional<WebSocketMessage> peer_close_;
  NetError reader_error_;

  template <class S>
  friend boost::asio::awaitable<Result<void, NetError>> client_handshake(SocketImpl<S>& socket, const std::string& host,
                                                                         const std::string& target, HttpHeaders headers);
  template <class S>
  friend boost::asio::awaitable<bool> server_accept(SocketImpl<S>& socket, const BeastRequest& request,
                                                    HttpHeaders headers);
};

extern template class SocketImpl<PlainStream>;
extern template class SocketImpl<TlsStream>;

// ---- The socket's own operations (websocket_socket_<stream>.cpp) ----

template <class Stream>
SocketImpl<Stream>::SocketImpl(Stream stream, bool client, const WebSocketOptions& options)
    : Impl(boost::beast::get_lowest_layer(stream).get_executor(), options),
      ws_(FrameGuard<Stream>(std::move(stream), FrameScanner(options.max_frame_bytes, client))),
      client_(client) {
  namespace websocket = boost::beast::websocket;
  ws_.read_message_max(options.max_message_bytes);
  ws_.auto_fragment(false);
  ws_.set_option(websocket::permessage_deflate{});
  ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == websocket::frame_type::close) {
      record_peer_close();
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
  boost::asio::co_spawn(strand, [self = this->shared_from_this()] { return self->read_loop(); },
                        boost::asio::detached);
}

template <class Stream>
boost::asio::awaitable<Result<void, NetError>> SocketImpl<Stream>::write(WebSocketMessage::Kind kind, std::string data) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  if (!open) co_return unexpected(websocket_closed_error());
  if (kind == WebSocketMessage::Kind::ping && data.size() > 125) {
    co_return unexpected(NetError{NetErrc::invalid_argument, "a ping payload holds at most 125 bytes"});
  }
  auto guard = co_await write_lock_.lock();
  if (!open) co_return unexpected(websocket_closed_error());
  boost::system::error_code ec;
  switch (kind) {
    case WebSocketMessage::Kind::text:
    case WebSocketMessage::Kind::binary:
      ws_.text(kind == WebSocketMessage::Kind::text);
      std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(data), use_tuple);
      break;
    case WebSocketMessage::Kind::ping:
      std::tie(ec) = co_await ws_.async_ping(websocket::ping_data(data.data(), data.size()), use_tuple);
      break;
    default:
      co_return unexpected(NetError{NetErrc::invalid_argument, "only text, binary and ping can be sent"});
  }
  if (ec) co_return unexpected(NetError{NetErrc::io, "sending on the WebSocket failed: " + ec.message()});
  co_return Result<void, NetError>{};
}

template <class Stream>
boost::asio::awaitable<Result<void, NetError>> SocketImpl<Stream>::close(std::optional<WebSocketCloseStatus> status) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  if (!open) co_return unexpected(websocket_closed_error());
  websocket::close_reason reason;  // code none: a close frame without a status
  if (status) {
    if (status->reason.size() > 123) co_return unexpected(NetError{NetErrc::invalid_argument, "a close reason holds at most 123 bytes"});
    reason.code = status->code;
    reason.reason = status->reason;
  }
  auto guard = co_await write_lock_.lock();
  if (!open) co_return unexpected(websocket_closed_error());
  open = false;
  close_sent_ = true;
  auto [ec] = co_await ws_.async_close(reason, use_tuple);
  // Success means the peer's close frame was read (by this operation or by the reader).
  if (!ec) record_peer_close();
  close_done_ = true;
  emit_final_if_done();
  if (ec) {
    abort();
    co_return unexpected(NetError{NetErrc::io, "closing the WebSocket failed: " + ec.message()});
  }
  co_return Result<void, NetError>{};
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
boost::asio::awaitable<void> SocketImpl<Stream>::read_loop() {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
    if (ec) {
      co_await finish(ec);
      co_return;
    }
    WebSocketMessage message;
    message.kind = ws_.got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary;
    message.data = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (!co_await events.send(std::move(message))) co_return;
  }
}

template <class Stream>
void SocketImpl<Stream>::record_peer_close() {
  namespace websocket = boost::beast::websocket;
  if (peer_close_) return;
  const auto& reason = ws_.reason();
  WebSocketMessage close{WebSocketMessage::Kind::close, std::string(reason.reason.data(), reason.reason.size()), std::nullopt};
  if (reason.code != websocket::close_code::none) close.close_code = reason.code;
  peer_close_ = std::move(close);
}

template <class Stream>
boost::asio::awaitable<void> SocketImpl<Stream>::finish(const boost::system::error_code& ec) {
  namespace websocket = boost::beast::websocket;
  open = false;
  if (ec == websocket::error::closed) record_peer_close();
  if (const auto refused = ws_.next_layer().refused_frame_length()) {
    reader_error_ = NetError{NetErrc::too_large, "a WebSocket frame of " + std::to_string(refused) +
                                                     " bytes exceeds the limit of " + std::to_string(options.max_frame_bytes) + " bytes"};
    co_await send_raw_close_too_big();
  } else if (ec == websocket::error::message_too_big) {
    reader_error_ = NetError{NetErrc::too_large, "a WebSocket message exceeds the limit of " +
                                                     std::to_string(options.max_message_bytes) + " bytes"};
  } else if (aborted_) {
    reader_error_ = websocket_closed_error();
  } else {
    reader_error_ = NetError{NetErrc::closed, "the WebSocket connection failed: " + ec.message()};
  }
  reader_done_ = true;
  emit_final_if_done();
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

template <class Stream>
boost::asio::awaitable<void> SocketImpl<Stream>::send_raw_close_too_big() {
  namespace asio = boost::asio;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  auto guard = co_await write_lock_.lock();
  unsigned char frame[8] = {0x88, 0x02, 0x03, 0xF1};
  std::size_t size = 4;
  if (client_role()) {
    unsigned char mask[4];
    RAND_bytes(mask, sizeof mask);
    frame[1] = 0x82;
    frame[2] = mask[0];
    frame[3] = mask[1];
    frame[4] = mask[2];
    frame[5] = mask[3];
    frame[6] = 0x03 ^ mask[0];
    frame[7] = 0xF1 ^ mask[1];
    size = 8;
  }
  boost::beast::get_lowest_layer(ws_).expires_after(options.close_timeout);
  co_await asio::async_write(ws_.next_layer().next_layer(), asio::buffer(frame, size), use_tuple);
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
    NetError error{NetErrc::protocol, "the WebSocket upgrade was refused with status " + std::to_string(response.result_int())};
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
boost::asio::awaitable<bool> server_accept(SocketImpl<Stream>& socket, const BeastRequest& request, HttpHeaders headers) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  auto& ws = socket.ws_;
  ws.set_option(websocket::stream_base::timeout{socket.options.close_timeout, websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::response_type& response) {
    for (const auto& [name, value] : headers) {
      if (!is_upgrade_managed(name) && !equals_ignore_case(name, "sec-websocket-protocol")) response.insert(name, value);
    }
  }));
  auto [ec] = co_await ws.async_accept(request, use_tuple);
  if (ec) co_return false;
  socket.after_handshake();
  co_return true;
}

template <class Stream>
boost::asio::awaitable<void> serve_websocket_upgrade(Stream stream, BeastRequest request, HttpRequest,
                                                     std::shared_ptr<WebSocketUpgrade> upgrade,
                                                     HttpHeaders response_headers,
                                                     std::function<void(UpgradedControl)> publish) {
  auto impl = std::make_shared<SocketImpl<Stream>>(std::move(stream), false, upgrade->options);
  publish(UpgradedControl{[impl] {
                            if (impl->open) {
                              impl->going_away();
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

}  // namespace wexo::net::detail
