#include "common/net/websocket.hpp"

#include <atomic>
#include <mutex>

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/async/async_mutex.hpp"
#include "common/async/channel.hpp"
#include "common/net/detail/client_connect.hpp"
#include "common/net/detail/frame_guard.hpp"
#include "common/net/detail/websocket_session.hpp"

namespace wexo::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

NetError closed_error() { return NetError{NetErrc::closed, "the WebSocket is closed"}; }

bool is_upgrade_managed(std::string_view name) {
  return equals_ignore_case(name, "host") || detail::is_framing_header(name) ||
         equals_ignore_case(name, "sec-websocket-key") || equals_ignore_case(name, "sec-websocket-version") ||
         equals_ignore_case(name, "sec-websocket-accept") || equals_ignore_case(name, "sec-websocket-extensions");
}

// What receive() gives last: the peer's close, or why the socket failed.
using FinalEvent = Result<WebSocketMessage, NetError>;

}  // namespace

struct WebSocket::Impl {
  Impl(asio::any_io_executor s, const WebSocketOptions& o)
      : strand(std::move(s)), options(o), events(std::max<std::size_t>(o.receive_queue, 1)) {}
  virtual ~Impl() = default;

  // Each of these runs on `strand`.
  virtual asio::awaitable<Result<void, NetError>> write(WebSocketMessage::Kind kind, std::string data) = 0;
  virtual asio::awaitable<Result<void, NetError>> close(std::optional<WebSocketCloseStatus> status) = 0;
  virtual void abort() = 0;

  // Runs on the caller's executor: the channel is safe across threads.
  asio::awaitable<Result<WebSocketMessage, NetError>> receive() {
    if (finished) co_return unexpected(closed_error());
    auto message = co_await events.receive();
    if (message) co_return std::move(*message);
    finished = true;
    std::lock_guard lock(final_mutex);
    if (!final_event) co_return unexpected(closed_error());
    co_return std::move(*final_event);
  }

  // Leaves the last event for receive() and ends the stream of messages.
  void finish_events(FinalEvent last) {
    {
      std::lock_guard lock(final_mutex);
      if (!events.is_closed()) final_event = std::move(last);
    }
    events.close();
  }

  void going_away() {
    std::optional<WebSocketCloseStatus> status(std::in_place, WebSocketCloseStatus{1001, ""});
    asio::co_spawn(strand, close(std::move(status)), asio::detached);
  }

  asio::any_io_executor strand;
  WebSocketOptions options;
  async::Channel<WebSocketMessage> events;  // fed by the socket's one reader task
  std::mutex final_mutex;
  std::optional<FinalEvent> final_event;
  std::atomic<bool> open{false};
  bool finished = false;  // receive() gave the last event (receive is called by one task at a time)
};

struct WebSocket::Handle {
  Handle(std::shared_ptr<Impl> i, bool close) : impl(std::move(i)), close_on_release(close) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  std::shared_ptr<Impl> impl;
  bool close_on_release;
  ~Handle() {
    if (close_on_release) asio::post(impl->strand, [impl = impl] { impl->abort(); });
  }
};

namespace detail {
namespace {

template <class Stream>
class SocketImpl final : public WebSocket::Impl, public std::enable_shared_from_this<SocketImpl<Stream>> {
 public:
  SocketImpl(Stream stream, bool client, const WebSocketOptions& options)
      : Impl(beast::get_lowest_layer(stream).get_executor(), options),
        ws_(FrameGuard<Stream>(std::move(stream), FrameScanner(options.max_frame_bytes, client))) {
    ws_.read_message_max(options.max_message_bytes);
    ws_.auto_fragment(false);
    ws_.set_option(websocket::permessage_deflate{});
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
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

  // Client side: the upgrade request, with `headers` added.
  asio::awaitable<Result<void, NetError>> handshake(const std::string& host, const std::string& target, HttpHeaders headers) {
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
      for (const auto& [name, value] : headers) {
        if (!is_upgrade_managed(name)) request.insert(name, value);
      }
    }));
    websocket::response_type response;
    auto [ec] = co_await ws_.async_handshake(response, host, target, use_tuple);
    if (ec == websocket::error::upgrade_declined) {
      NetError error{NetErrc::protocol, "the WebSocket upgrade was refused with status " + std::to_string(response.result_int())};
      error.http_status = static_cast<int>(response.result_int());
      co_return unexpected(std::move(error));
    }
    if (ec) co_return unexpected(NetError{NetErrc::protocol, "the WebSocket handshake failed: " + ec.message()});
    after_handshake();
    co_return Result<void, NetError>{};
  }

  // Server side: answers the upgrade request with 101, `headers` added, no subprotocol.
  asio::awaitable<bool> accept(const BeastRequest& request, HttpHeaders headers) {
    ws_.set_option(websocket::stream_base::timeout{options.close_timeout, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::response_type& response) {
      for (const auto& [name, value] : headers) {
        if (!is_upgrade_managed(name) && !equals_ignore_case(name, "sec-websocket-protocol")) response.insert(name, value);
      }
    }));
    auto [ec] = co_await ws_.async_accept(request, use_tuple);
    if (ec) co_return false;
    after_handshake();
    co_return true;
  }

  void start_reader() {
    asio::co_spawn(strand, [self = this->shared_from_this()] { return self->read_loop(); }, asio::detached);
  }

  asio::awaitable<Result<void, NetError>> write(WebSocketMessage::Kind kind, std::string data) override {
    if (!open) co_return unexpected(closed_error());
    if (kind == WebSocketMessage::Kind::ping && data.size() > 125) {
      co_return unexpected(NetError{NetErrc::invalid_argument, "a ping payload holds at most 125 bytes"});
    }
    auto guard = co_await write_lock_.lock();
    if (!open) co_return unexpected(closed_error());
    error_code ec;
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

  asio::awaitable<Result<void, NetError>> close(std::optional<WebSocketCloseStatus> status) override {
    if (!open) co_return unexpected(closed_error());
    websocket::close_reason reason;  // code none: a close frame without a status
    if (status) {
      if (status->reason.size() > 123) co_return unexpected(NetError{NetErrc::invalid_argument, "a close reason holds at most 123 bytes"});
      reason.code = status->code;
      reason.reason = status->reason;
    }
    auto guard = co_await write_lock_.lock();
    if (!open) co_return unexpected(closed_error());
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

  void abort() override {
    open = false;
    aborted_ = true;
    beast::get_lowest_layer(ws_).close();
    events.close();  // frees a reader waiting for room
  }

 private:
  void after_handshake() {
    ws_.set_option(websocket::stream_base::timeout{options.close_timeout, websocket::stream_base::none(), false});
    ws_.write_buffer_bytes(64 * 1024);
    open = true;
  }

  asio::awaitable<void> read_loop() {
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

  void record_peer_close() {
    if (peer_close_) return;
    const auto& reason = ws_.reason();
    WebSocketMessage close{WebSocketMessage::Kind::close, std::string(reason.reason.data(), reason.reason.size()), std::nullopt};
    if (reason.code != websocket::close_code::none) close.close_code = reason.code;
    peer_close_ = std::move(close);
  }

  asio::awaitable<void> finish(const error_code& ec) {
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
      reader_error_ = closed_error();
    } else {
      reader_error_ = NetError{NetErrc::closed, "the WebSocket connection failed: " + ec.message()};
    }
    reader_done_ = true;
    emit_final_if_done();
  }

  // The last event goes out once the reader has stopped and a close this side started is over:
  // the peer's close when one arrived, else why the socket failed.
  void emit_final_if_done() {
    if (final_sent_ || !reader_done_ || (close_sent_ && !close_done_)) return;
    final_sent_ = true;
    if (peer_close_ && reader_error_.code != NetErrc::too_large) {
      finish_events(*peer_close_);
    } else {
      finish_events(unexpected(reader_error_));
    }
    beast::get_lowest_layer(ws_).close();
  }

  // Beast has failed the stream once the frame guard refused a frame; tell the peer why with a
  // close frame (status 1009) written under the stream, before the connection is dropped.
  asio::awaitable<void> send_raw_close_too_big() {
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
    beast::get_lowest_layer(ws_).expires_after(options.close_timeout);
    co_await asio::async_write(ws_.next_layer().next_layer(), asio::buffer(frame, size), use_tuple);
  }

  bool client_role() const { return client_; }

  websocket::stream<FrameGuard<Stream>> ws_;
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
  friend asio::awaitable<Result<WebSocket, NetError>> open_client(S stream, const ClientEndpoint& endpoint,
                                                                 WebSocketClientOptions& options, Deadline& deadline);
};

template <class Stream>
asio::awaitable<Result<WebSocket, NetError>> open_client(Stream stream, const ClientEndpoint& endpoint,
                                                        WebSocketClientOptions& options, Deadline& deadline) {
  auto impl = std::make_shared<SocketImpl<Stream>>(std::move(stream), true, options.socket);
  impl->client_ = true;
  deadline.on_expiry([impl] { impl->abort(); });
  auto shaken = co_await impl->handshake(endpoint.host_header, endpoint.target, std::move(options.headers));
  deadline.on_expiry(nullptr);
  if (deadline.expired()) co_return unexpected(NetError{NetErrc::timed_out, "the WebSocket handshake timed out"});
  if (!shaken) co_return unexpected(std::move(shaken).error());
  impl->start_reader();
  co_return WebSocket(impl, true);
}

asio::awaitable<Result<WebSocket, NetError>> connect_on_strand(ClientEndpoint endpoint, WebSocketClientOptions options) {
  auto& clock = clock_or_system(options.clock);
  Deadline deadline(co_await asio::this_coro::executor, clock, options.handshake_timeout);
  auto stream = co_await connect_stream(endpoint, options.pinned_certificate, clock, options.handshake_timeout, &deadline);
  if (!stream) co_return unexpected(std::move(stream).error());
  co_return co_await std::visit([&](auto& s) { return open_client(std::move(s), endpoint, options, deadline); }, *stream);
}

}  // namespace

template <class Stream>
asio::awaitable<void> serve_websocket_upgrade(Stream stream, BeastRequest request, HttpRequest,
                                              std::shared_ptr<WebSocketUpgrade> upgrade, HttpHeaders response_headers,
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
  if (!co_await impl->accept(request, std::move(response_headers))) co_return;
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

template asio::awaitable<void> serve_websocket_upgrade<PlainStream>(PlainStream, BeastRequest, HttpRequest,
                                                                    std::shared_ptr<WebSocketUpgrade>, HttpHeaders,
                                                                    std::function<void(UpgradedControl)>);
template asio::awaitable<void> serve_websocket_upgrade<TlsStream>(TlsStream, BeastRequest, HttpRequest,
                                                                  std::shared_ptr<WebSocketUpgrade>, HttpHeaders,
                                                                  std::function<void(UpgradedControl)>);

}  // namespace detail

WebSocket::WebSocket(std::shared_ptr<Impl> impl, bool close_on_release)
    : handle_(std::make_shared<Handle>(std::move(impl), close_on_release)) {}

namespace {

// The socket's operations run on its strand; each holds the socket alive until it finishes.
// Arguments reach the coroutines as moved named values: g++ 12 miscompiles an aggregate
// temporary passed straight to a coroutine parameter.
asio::awaitable<Result<WebSocketMessage, NetError>> receive_on(std::shared_ptr<WebSocket::Impl> impl) {
  if (!impl) co_return unexpected(closed_error());
  co_return co_await impl->receive();
}

asio::awaitable<Result<void, NetError>> write_on(std::shared_ptr<WebSocket::Impl> impl, WebSocketMessage::Kind kind,
                                                 std::string data) {
  if (!impl) co_return unexpected(closed_error());
  co_return co_await asio::co_spawn(impl->strand, impl->write(kind, std::move(data)), asio::use_awaitable);
}

asio::awaitable<Result<void, NetError>> close_on(std::shared_ptr<WebSocket::Impl> impl,
                                                 std::optional<WebSocketCloseStatus> status) {
  if (!impl) co_return unexpected(closed_error());
  co_return co_await asio::co_spawn(impl->strand, impl->close(std::move(status)), asio::use_awaitable);
}

std::shared_ptr<WebSocket::Impl> impl_of(const std::shared_ptr<WebSocket::Handle>& handle) {
  return handle ? handle->impl : nullptr;
}

}  // namespace

asio::awaitable<Result<WebSocketMessage, NetError>> WebSocket::receive() { return receive_on(impl_of(handle_)); }

asio::awaitable<Result<void, NetError>> WebSocket::send_text(std::string text) {
  return write_on(impl_of(handle_), WebSocketMessage::Kind::text, std::move(text));
}

asio::awaitable<Result<void, NetError>> WebSocket::send_binary(std::string bytes) {
  return write_on(impl_of(handle_), WebSocketMessage::Kind::binary, std::move(bytes));
}

asio::awaitable<Result<void, NetError>> WebSocket::send_ping(std::string payload) {
  return write_on(impl_of(handle_), WebSocketMessage::Kind::ping, std::move(payload));
}

asio::awaitable<Result<void, NetError>> WebSocket::close(std::optional<WebSocketCloseStatus> status) {
  return close_on(impl_of(handle_), std::move(status));
}

bool WebSocket::is_open() const { return handle_ && handle_->impl->open; }

HttpResponse accept_websocket(std::function<asio::awaitable<void>(WebSocket)> session, WebSocketOptions options) {
  HttpResponse response;
  response.status = 101;
  response.upgrade = std::make_shared<WebSocketUpgrade>(WebSocketUpgrade{options, std::move(session)});
  return response;
}

namespace {
asio::awaitable<Result<WebSocket, NetError>> connect_from(std::string url, WebSocketClientOptions options) {
  if (const auto* bad = options.headers.first_invalid()) {
    co_return unexpected(NetError{NetErrc::invalid_argument, "invalid header \"" + bad->first + "\": names must be tokens and values may not hold CR, LF or NUL"});
  }
  auto endpoint = detail::parse_client_url(url, true);
  if (!endpoint) co_return unexpected(std::move(endpoint).error());
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, detail::connect_on_strand(std::move(endpoint).value(), std::move(options)),
                                    asio::use_awaitable);
}
}  // namespace

asio::awaitable<Result<WebSocket, NetError>> connect_websocket(std::string url, WebSocketClientOptions options) {
  return connect_from(std::move(url), std::move(options));
}

}  // namespace wexo::net
