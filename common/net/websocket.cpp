// WebSocket handles: the calls of the public API, run on the socket's strand, and the client's
// connect. The socket over each transport stream is detail/websocket_socket.hpp.
#include "common/net/websocket.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/own_strand.hpp"
#include "common/net/detail/client_connect.hpp"
#include "common/net/detail/strand_spawn.hpp"
#include "common/net/detail/websocket_impl.hpp"

namespace wexo::net {
namespace {

namespace asio = boost::asio;
using detail::websocket_closed_error;

}  // namespace

namespace detail {

NetError websocket_closed_error() { return NetError{NetErrc::closed, "the WebSocket is closed"}; }

bool is_upgrade_managed(std::string_view name) {
  return equals_ignore_case(name, "host") || is_framing_header(name) || equals_ignore_case(name, "sec-websocket-key") ||
         equals_ignore_case(name, "sec-websocket-version") || equals_ignore_case(name, "sec-websocket-accept") ||
         equals_ignore_case(name, "sec-websocket-extensions");
}

}  // namespace detail

asio::awaitable<Result<WebSocketMessage, NetError>> WebSocket::Impl::receive() {
  if (finished) co_return unexpected(websocket_closed_error());
  auto message = co_await events.receive();
  if (message) co_return std::move(*message);
  finished = true;
  std::lock_guard lock(final_mutex);
  if (!final_event) co_return unexpected(websocket_closed_error());
  co_return std::move(*final_event);
}

std::optional<WebSocketFinalEvent> WebSocket::Impl::try_receive() {
  if (finished) return WebSocketFinalEvent(unexpected(websocket_closed_error()));
  if (auto message = events.try_receive()) return WebSocketFinalEvent(std::move(*message));
  if (!events.is_closed()) return std::nullopt;
  if (auto message = events.try_receive()) return WebSocketFinalEvent(std::move(*message));  // queued before the close
  finished = true;
  std::lock_guard lock(final_mutex);
  if (!final_event) return WebSocketFinalEvent(unexpected(websocket_closed_error()));
  return std::move(*final_event);
}

void WebSocket::Impl::finish_events(WebSocketFinalEvent last) {
  {
    std::lock_guard lock(final_mutex);
    if (!events.is_closed()) final_event = std::move(last);
  }
  events.close();
}

namespace {

// The socket stays alive until its close has ended: the close resumes after the write lock and the
// peer's answer, by which time its other owners may all have let go.
asio::awaitable<void> close_going_away(std::shared_ptr<WebSocket::Impl> self) {
  std::optional<WebSocketCloseStatus> status(std::in_place, WebSocketCloseStatus{1001, ""});
  auto closing = self->close(std::move(status));
  (void)co_await std::move(closing);
}

}  // namespace

void WebSocket::Impl::going_away(std::shared_ptr<Impl> self) {
  auto strand = self->strand;
  asio::co_spawn(strand, close_going_away(std::move(self)), asio::detached);
}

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

WebSocket::WebSocket(std::shared_ptr<Impl> impl, bool close_on_release)
    : handle_(std::make_shared<Handle>(std::move(impl), close_on_release)) {}

namespace {

// The socket's operations run on its strand; each holds the socket alive until it finishes.
// Arguments reach the coroutines as moved named values: g++ 12 miscompiles an aggregate
// temporary passed straight to a coroutine parameter.
asio::awaitable<Result<WebSocketMessage, NetError>> receive_on(std::shared_ptr<WebSocket::Impl> impl) {
  if (!impl) co_return unexpected(websocket_closed_error());
  co_return co_await impl->receive();
}

// A caller whose own executor is the socket's strand (a server session runs on its connection's
// strand) writes in place, without a task of its own: every step of the write resumes on that
// strand anyway. `impl` keeps the socket alive until the write ends.
asio::awaitable<Result<void, NetError>> write_from_caller(std::shared_ptr<WebSocket::Impl> impl,
                                                          asio::awaitable<Result<void, NetError>> writing) {
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  if (caller == impl->strand) co_return co_await std::move(writing);
  auto spawned = detail::spawn_on_strand(impl->strand, std::move(writing));
  co_return co_await std::move(spawned);
}

asio::awaitable<Result<void, NetError>> write_on(std::shared_ptr<WebSocket::Impl> impl, WebSocketMessage::Kind kind,
                                                 std::string data) {
  if (!impl) co_return unexpected(websocket_closed_error());
  auto writing = write_from_caller(impl, impl->write(kind, std::move(data)));
  co_return co_await std::move(writing);
}

asio::awaitable<Result<void, NetError>> write_texts_on(std::shared_ptr<WebSocket::Impl> impl,
                                                       std::vector<std::string> texts) {
  if (!impl) co_return unexpected(websocket_closed_error());
  auto writing = write_from_caller(impl, impl->write_texts(std::move(texts)));
  co_return co_await std::move(writing);
}

asio::awaitable<Result<void, NetError>> close_on(std::shared_ptr<WebSocket::Impl> impl,
                                                 std::optional<WebSocketCloseStatus> status) {
  if (!impl) co_return unexpected(websocket_closed_error());
  auto closing = detail::spawn_on_strand(impl->strand, impl->close(std::move(status)));
  co_return co_await std::move(closing);
}

asio::awaitable<Result<void, NetError>> close_without_reply_on(std::shared_ptr<WebSocket::Impl> impl) {
  if (!impl) co_return unexpected(websocket_closed_error());
  auto closing = detail::spawn_on_strand(impl->strand, impl->close_without_reply());
  co_return co_await std::move(closing);
}

std::shared_ptr<WebSocket::Impl> impl_of(const std::shared_ptr<WebSocket::Handle>& handle) {
  return handle ? handle->impl : nullptr;
}

}  // namespace

asio::awaitable<Result<WebSocketMessage, NetError>> WebSocket::receive() { return receive_on(impl_of(handle_)); }

std::optional<Result<WebSocketMessage, NetError>> WebSocket::try_receive() {
  auto impl = impl_of(handle_);
  if (!impl) return Result<WebSocketMessage, NetError>(unexpected(websocket_closed_error()));
  return impl->try_receive();
}

asio::awaitable<Result<void, NetError>> WebSocket::send_text(std::string text) {
  return write_on(impl_of(handle_), WebSocketMessage::Kind::text, std::move(text));
}

asio::awaitable<Result<void, NetError>> WebSocket::send_binary(std::string bytes) {
  return write_on(impl_of(handle_), WebSocketMessage::Kind::binary, std::move(bytes));
}

asio::awaitable<Result<void, NetError>> WebSocket::send_texts(std::vector<std::string> texts) {
  return write_texts_on(impl_of(handle_), std::move(texts));
}

asio::awaitable<Result<void, NetError>> WebSocket::send_ping(std::string payload) {
  return write_on(impl_of(handle_), WebSocketMessage::Kind::ping, std::move(payload));
}

asio::awaitable<Result<void, NetError>> WebSocket::close(std::optional<WebSocketCloseStatus> status) {
  return close_on(impl_of(handle_), std::move(status));
}

asio::awaitable<Result<void, NetError>> WebSocket::close_without_reply() {
  return close_without_reply_on(impl_of(handle_));
}

bool WebSocket::is_open() const { return handle_ && handle_->impl->open; }

void WebSocket::authenticated() {
  if (!handle_) return;
  std::shared_ptr<Impl> impl = handle_->impl;
  if (impl->peer_authenticated.exchange(true)) return;
  boost::asio::post(impl->strand, [impl] {
    if (auto told = std::exchange(impl->on_authenticated, nullptr)) told();
  });
}

bool WebSocket::is_authenticated() const { return handle_ && handle_->impl->peer_authenticated; }

void WebSocket::set_max_message_bytes(std::size_t bytes) {
  if (!handle_) return;
  std::shared_ptr<Impl> impl = handle_->impl;
  boost::asio::post(impl->strand, [impl, bytes] { impl->set_message_limit(bytes); });
}

HttpResponse accept_websocket(std::function<asio::awaitable<void>(WebSocket)> session, WebSocketOptions options) {
  HttpResponse response;
  response.status = 101;
  response.upgrade = std::make_shared<WebSocketUpgrade>(WebSocketUpgrade{options, std::move(session)});
  return response;
}

namespace {

asio::awaitable<Result<WebSocket, NetError>> connect_on_strand(detail::ClientEndpoint endpoint,
                                                               WebSocketClientOptions options) {
  auto& clock = detail::clock_or_system(options.clock);
  detail::Deadline deadline(co_await asio::this_coro::executor, clock, options.handshake_timeout);
  auto stream = co_await detail::connect_stream(endpoint, options.pinned_certificate, clock, options.handshake_timeout,
                                                &deadline);
  if (!stream) co_return unexpected(std::move(stream).error());
  co_return co_await std::visit(
      [&](auto& s) { return detail::open_websocket_client(std::move(s), endpoint, options, deadline); }, *stream);
}

asio::awaitable<Result<WebSocket, NetError>> connect_from(std::string url, WebSocketClientOptions options) {
  if (const auto* bad = options.headers.first_invalid()) {
    co_return unexpected(
        NetError{NetErrc::invalid_argument,
                 "invalid header \"" + bad->first + "\": names must be tokens and values may not hold CR, LF or NUL"});
  }
  auto endpoint = detail::parse_client_url(url, true);
  if (!endpoint) co_return unexpected(std::move(endpoint).error());
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  const asio::any_io_executor strand = options.on_caller_strand ? caller : async::new_strand(caller);
  auto connecting = detail::spawn_on_strand(strand, connect_on_strand(std::move(endpoint).value(), std::move(options)));
  co_return co_await std::move(connecting);
}

}  // namespace

asio::awaitable<Result<WebSocket, NetError>> connect_websocket(std::string url, WebSocketClientOptions options) {
  return connect_from(std::move(url), std::move(options));
}

}  // namespace wexo::net
