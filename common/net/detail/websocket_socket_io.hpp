#pragma once
// Internal to common/net: the reads and writes of SocketImpl (websocket_socket.hpp). They are the
// heaviest of its members to compile: websocket_socket_plain.cpp compiles them with the rest of the
// socket, and over TLS websocket_socket_read_tls.cpp and websocket_socket_write_tls.cpp compile
// them apart from it, in parallel.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "common/net/detail/linger.hpp"
#include "common/net/detail/websocket_socket.hpp"

namespace wexo::net::detail {

// ---- Writes: messages, pings and the close handshake ----

template <class Stream>
boost::asio::awaitable<Result<void, NetError>> SocketImpl<Stream>::write(WebSocketMessage::Kind kind,
                                                                         std::string data) {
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
    default: co_return unexpected(NetError{NetErrc::invalid_argument, "only text, binary and ping can be sent"});
  }
  if (ec) co_return unexpected(NetError{NetErrc::io, "sending on the WebSocket failed: " + ec.message()});
  co_return Result<void, NetError>{};
}

template <class Stream>
bool SocketImpl<Stream>::hold_transmission(bool on) {
  using Cork = boost::asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_CORK>;
  boost::system::error_code ec;
  boost::beast::get_lowest_layer(ws_).socket().set_option(Cork(on), ec);
  return !ec;
}

template <class Stream>
boost::asio::awaitable<Result<void, NetError>> SocketImpl<Stream>::write_texts(std::vector<std::string> texts) {
  namespace asio = boost::asio;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  if (!open) co_return unexpected(websocket_closed_error());
  auto guard = co_await write_lock_.lock();
  if (!open) co_return unexpected(websocket_closed_error());
  // Each frame is its own write to the socket; held back until the last, they leave as one
  // transmission.
  struct Release {
    SocketImpl* socket;
    ~Release() {
      if (socket) socket->hold_transmission(false);  // also when the write is abandoned midway
    }
  };
  const Release release{texts.size() > 1 && hold_transmission(true) ? this : nullptr};
  boost::system::error_code ec;
  ws_.text(true);
  for (const std::string& text : texts) {
    std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(text), use_tuple);
    if (ec) break;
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
    if (status->reason.size() > 123)
      co_return unexpected(NetError{NetErrc::invalid_argument, "a close reason holds at most 123 bytes"});
    reason.code = status->code;
    reason.reason = status->reason;
  }
  auto guard = co_await write_lock_.lock();
  if (!open) co_return unexpected(websocket_closed_error());
  open = false;
  close_sent_ = true;
  // Beast's close and a read in flight can wait on each other for good: when the reader meets the
  // peer's close frame already buffered while this close is writing ours, the close waits for the
  // read lock the reader holds and the reader, answering the frame, waits for the write lock the
  // close holds. Neither touches the socket then, so no timeout of Beast's ends it. Past the close
  // timeout (Beast's own timer ends every other slow close first) both are cancelled.
  Deadline stuck(strand, async::SystemClock::instance(), options.close_timeout + std::chrono::seconds(1));
  stuck.on_expiry([weak = this->weak_from_this()] {
    // Posted: cancelling resumes both operations at once, and the deadline must not be inside its
    // own callback when this close then ends and destroys it.
    if (auto self = weak.lock()) {
      asio::post(self->strand, [weak] {
        if (auto alive = weak.lock()) alive->break_close_deadlock();
      });
    }
  });
  auto [ec] = co_await ws_.async_close(reason, asio::bind_cancellation_slot(close_cancel_.slot(), use_tuple));
  stuck.disarm();
  // Success means the peer's close frame was read (by this operation or by the reader). After a
  // broken wait the peer's close was read by the reader: the handshake itself was complete.
  const bool completed = !ec || (stuck.expired() && peer_close_.has_value());
  if (!ec) record_peer_close();
  close_done_ = true;
  emit_final_if_done();
  if (!completed) {
    abort();
    co_return unexpected(NetError{NetErrc::io, "closing the WebSocket failed: " + ec.message()});
  }
  if (ec) abort();  // the stream is unusable after the cancelled wait
  co_return Result<void, NetError>{};
}

// ---- The reader ----

template <class Stream>
boost::asio::awaitable<void> SocketImpl<Stream>::read_loop() {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws_.async_read(buffer, asio::bind_cancellation_slot(read_cancel_.slot(), use_tuple));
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
boost::asio::awaitable<void> SocketImpl<Stream>::finish(const boost::system::error_code& ec) {
  namespace websocket = boost::beast::websocket;
  open = false;
  if (ec == websocket::error::closed) record_peer_close();
  if (const auto refused = ws_.next_layer().refused_frame_length()) {
    reader_error_ = NetError{NetErrc::too_large, "a WebSocket frame of " + std::to_string(refused) +
                                                     " bytes exceeds the limit of " +
                                                     std::to_string(options.max_frame_bytes) + " bytes"};
    auto guard = co_await write_lock_.lock();
    if (!co_await write_raw_close(websocket::close_code::too_big)) co_await drain_after_close();
  } else if (ec == websocket::error::message_too_big) {
    reader_error_ = NetError{NetErrc::too_large, "a WebSocket message exceeds the limit of " +
                                                     std::to_string(options.max_message_bytes) + " bytes"};
  } else if (aborted_) {
    reader_error_ = websocket_closed_error();
  } else {
    reader_error_ = NetError{NetErrc::closed, "the WebSocket connection failed: " + ec.message()};
  }
  reader_done_ = true;
  peer_linger_.reset();
  emit_final_if_done();
}

template <class Stream>
boost::asio::awaitable<boost::system::error_code> SocketImpl<Stream>::write_raw_close(
    std::optional<std::uint16_t> code) {
  namespace asio = boost::asio;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  // FIN and opcode 8, the payload length (the client's mask bit set), the mask, the status.
  unsigned char payload[2] = {};
  std::size_t payload_size = 0;
  if (code) {
    payload[0] = static_cast<unsigned char>(*code >> 8);
    payload[1] = static_cast<unsigned char>(*code & 0xFF);
    payload_size = 2;
  }
  unsigned char frame[8] = {0x88, static_cast<unsigned char>(payload_size)};
  std::size_t size = 2;
  unsigned char mask[4] = {};
  if (client_role()) {
    RAND_bytes(mask, sizeof mask);
    frame[1] |= 0x80;
    std::copy(mask, mask + 4, frame + 2);
    size = 6;
  }
  for (std::size_t i = 0; i < payload_size; ++i) frame[size++] = payload[i] ^ mask[i % 4];
  boost::beast::get_lowest_layer(ws_).expires_after(options.close_timeout);
  auto [ec, written] = co_await asio::async_write(ws_.next_layer().next_layer(), asio::buffer(frame, size), use_tuple);
  co_return ec;
}

template <class Stream>
boost::asio::awaitable<void> SocketImpl<Stream>::drain_after_close() {
  (void)co_await linger_and_close(boost::beast::get_lowest_layer(ws_), options.close_timeout, /*shut_writes=*/true);
}

template <class Stream>
boost::asio::awaitable<Result<void, NetError>> SocketImpl<Stream>::close_without_reply() {
  if (!open) co_return unexpected(websocket_closed_error());
  auto guard = co_await write_lock_.lock();
  if (!open) co_return unexpected(websocket_closed_error());
  open = false;
  // The reader's Beast operation would answer the peer's reply to this close while its write
  // still runs.
  ws_.next_layer().drop_later_writes();
  const boost::system::error_code ec = co_await write_raw_close(std::nullopt);
  abort();
  if (ec) co_return unexpected(NetError{NetErrc::io, "closing the WebSocket failed: " + ec.message()});
  co_return Result<void, NetError>{};
}

}  // namespace wexo::net::detail
