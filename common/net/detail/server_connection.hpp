#pragma once
// Internal to common/net: one accepted connection of HttpServer: the optional TLS handshake,
// protocol selection (ALPN, or the first bytes on plain TCP) and the HTTP/1.1 exchange loop. HTTP/2
// is served by http2_session.cpp. Compiled once per stream type, in
// http_server_connection_plain.cpp and http_server_connection_tls.cpp.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "common/net/detail/http2_session.hpp"
#include "common/net/detail/server_core.hpp"
#include "common/net/detail/streams.hpp"
#include "common/net/detail/websocket_session.hpp"

namespace wexo::net::detail {

// The plain request of a parsed HTTP/1.1 message (its body is moved out).
HttpRequest to_plain_request(BeastRequest& message, const SocketAddress& peer);
// The HTTP/1.1 form of a handler's response; an invalid status or header becomes an empty 500.
BeastResponse to_beast_response(HttpResponse& plain, unsigned version, bool keep_alive);
// A text response that closes the connection.
BeastResponse simple_response(boost::beast::http::status status, std::string body, unsigned version);

namespace server_connection {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

template <class Stream>
class Connection final : public ConnectionControl, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(std::shared_ptr<ServerCore> core, Stream stream, SocketAddress peer)
      : core_(std::move(core)), stream_(std::move(stream)), peer_(std::move(peer)) {}

  asio::awaitable<void> run() {
    const auto id = core_->add_connection(this->weak_from_this());
    struct Unregister {
      ServerCore& core;
      std::uint64_t id;
      ~Unregister() { core.remove_connection(id); }
    } unregister{*core_, id};
    if (core_->draining()) co_return;
    if constexpr (is_tls_stream<Stream>) {
      lowest().expires_after(core_->options.io_timeout);
      auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, use_tuple);
      if (ec) co_return;
      if (selected_alpn(stream_.native_handle()) == "h2") {
        co_await hand_to_http2();
        co_return;
      }
    } else {
      const auto protocol = co_await sniff_protocol();
      if (protocol == Sniffed::closed) co_return;
      if (protocol == Sniffed::http2) {
        co_await hand_to_http2();
        co_return;
      }
    }
    co_await serve_http1();
  }

  void begin_drain() override {
    asio::post(executor(), [self = this->shared_from_this()] { self->on_drain(); });
  }
  void force_close() override {
    asio::post(executor(), [self = this->shared_from_this()] { self->on_force_close(); });
  }

 private:
  enum class Phase { starting, idle, busy, upgraded, done };

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  asio::any_io_executor executor() { return upgraded_executor_ ? *upgraded_executor_ : lowest().get_executor(); }

  void on_drain() {
    draining_ = true;
    if (phase_ == Phase::idle) lowest().cancel();
    if (phase_ == Phase::upgraded && upgraded_.going_away) upgraded_.going_away();
  }

  // Closes the transport and cancels whatever the connection's task awaits, a handler included.
  void on_force_close() {
    draining_ = true;
    if (phase_ == Phase::upgraded) {
      if (upgraded_.abort) upgraded_.abort();
    } else if (phase_ != Phase::done) {
      lowest().close();
    }
    cancel_.emit(asio::cancellation_type::terminal);
  }

 public:
  asio::cancellation_slot cancellation_slot() { return cancel_.slot(); }

 private:

  enum class Sniffed { http1, http2, closed };

  // Plain TCP: reads until the bytes either differ from the HTTP/2 connection preface or hold all
  // of it. What was read stays in `buffer_` for the protocol chosen.
  asio::awaitable<Sniffed> sniff_protocol() {
    phase_ = Phase::idle;  // a shutdown closes a connection that has sent nothing yet
    lowest().expires_after(core_->options.idle_timeout);
    while (buffer_.size() < kHttp2Preface.size()) {
      if (!kHttp2Preface.starts_with(received())) co_return Sniffed::http1;
      if (draining_) co_return Sniffed::closed;
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), use_tuple);
      if (ec) co_return Sniffed::closed;
      buffer_.commit(n);
    }
    phase_ = Phase::busy;
    co_return received().starts_with(kHttp2Preface) ? Sniffed::http2 : Sniffed::http1;
  }

  std::string_view received() const {
    return std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  }

  // The transport goes to the HTTP/2 session, which answers a drain with GOAWAY.
  asio::awaitable<void> hand_to_http2() {
    lowest().expires_never();
    upgraded_executor_ = lowest().get_executor();
    phase_ = Phase::upgraded;
    std::string already_read(received());
    buffer_.consume(buffer_.size());
    co_await serve_http2<Stream>(core_, std::move(stream_), std::move(already_read), peer_, publisher());
    upgraded_ = {};
    phase_ = Phase::done;
  }

  std::function<void(UpgradedControl)> publisher() {
    return [self = this->shared_from_this()](UpgradedControl control) {
      self->upgraded_ = std::move(control);
      if (self->draining_ && self->upgraded_.going_away) self->upgraded_.going_away();
    };
  }

  asio::awaitable<void> serve_http1() {
    const auto& options = core_->options;
    auto& buffer = buffer_;
    for (;;) {
      if (draining_) break;
      phase_ = Phase::idle;
      lowest().expires_after(options.idle_timeout);
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.header_limit, UINT32_MAX)));
      parser.body_limit(options.body_limit);
      auto [ec, ignored] = co_await http::async_read_header(stream_, buffer, parser, use_tuple);
      phase_ = Phase::busy;
      if (ec) {
        if (ec == http::error::header_limit) {
          co_await write_and_close(simple_response(http::status::request_header_fields_too_large, "", 11));
        } else if (ec == http::error::body_limit) {
          co_await write_and_close(simple_response(http::status::payload_too_large, "length limit exceeded", 11));
        } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream &&
                   ec != http::error::partial_message) {
          co_await write_and_close(simple_response(http::status::bad_request, "", 11));
        }
        break;
      }
      lowest().expires_after(options.io_timeout);
      if (!parser.is_done()) {
        if (auto expect = parser.get()[http::field::expect]; beast::iequals(expect, "100-continue")) {
          http::response<http::empty_body> go_on(http::status::continue_, parser.get().version());
          auto [write_ec, n] = co_await http::async_write(stream_, go_on, use_tuple);
          if (write_ec) break;
        }
        auto [read_ec, n] = co_await http::async_read(stream_, buffer, parser, use_tuple);
        if (read_ec == http::error::body_limit) {
          body_too_large_ = true;
        } else if (read_ec) {
          break;
        }
      }
      lowest().expires_never();
      BeastRequest message = parser.release();
      HttpRequest request = to_plain_request(message, peer_);
      if (body_too_large_) request.body.clear();
      request.body_too_large = body_too_large_;
      const bool head = message.method() == http::verb::head;
      const bool wants_keep_alive = message.keep_alive();
      const bool upgradable = request.is_websocket_upgrade() && !body_too_large_;

      HttpResponse response = co_await call_handler(core_->handler, std::move(request));
      if (response.upgrade && upgradable) {
        co_await upgrade(std::move(message), std::move(request), std::move(response));
        co_return;
      }
      if (response.upgrade) response = HttpResponse::text(400, "expected a WebSocket upgrade request");
      const bool keep_alive = wants_keep_alive && !draining_ && !body_too_large_;
      lowest().expires_after(options.io_timeout);
      BeastResponse out = to_beast_response(response, message.version(), keep_alive);
      error_code write_ec;
      if (head) {
        http::response_serializer<http::string_body> serializer(out);
        std::tie(write_ec, std::ignore) = co_await http::async_write_header(stream_, serializer, use_tuple);
      } else {
        std::tie(write_ec, std::ignore) = co_await http::async_write(stream_, out, use_tuple);
      }
      if (write_ec) break;
      if (!keep_alive) {
        co_await close_gracefully();
        break;
      }
    }
    phase_ = Phase::done;
  }

  asio::awaitable<void> upgrade(BeastRequest message, HttpRequest request, HttpResponse response) {
    lowest().expires_never();
    upgraded_executor_ = lowest().get_executor();
    phase_ = Phase::upgraded;
    co_await serve_websocket_upgrade<Stream>(std::move(stream_), std::move(message), std::move(request),
                                             std::move(response.upgrade), std::move(response.headers), publisher());
    upgraded_ = {};
    phase_ = Phase::done;
  }

  asio::awaitable<void> write_and_close(BeastResponse response) {
    lowest().expires_after(core_->options.io_timeout);
    auto [ec, n] = co_await http::async_write(stream_, response, use_tuple);
    if (!ec) co_await close_gracefully();
  }

  asio::awaitable<void> close_gracefully() {
    if constexpr (is_tls_stream<Stream>) {
      lowest().expires_after(std::chrono::seconds(2));
      co_await stream_.async_shutdown(use_tuple);
    }
    error_code ec;
    lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    lowest().close();
  }

  std::shared_ptr<ServerCore> core_;
  Stream stream_;
  SocketAddress peer_;
  beast::flat_buffer buffer_;
  Phase phase_ = Phase::starting;
  bool draining_ = false;
  bool body_too_large_ = false;
  std::optional<asio::any_io_executor> upgraded_executor_;
  UpgradedControl upgraded_;
  asio::cancellation_signal cancel_;
};

template <class Stream>
void spawn(const std::shared_ptr<ServerCore>& core, Stream stream) {
  error_code ec;
  const auto remote = beast::get_lowest_layer(stream).socket().remote_endpoint(ec);
  SocketAddress peer{ec ? std::string() : remote.address().to_string(), ec ? std::uint16_t(0) : remote.port()};
  auto executor = beast::get_lowest_layer(stream).get_executor();
  auto connection = std::make_shared<Connection<Stream>>(core, std::move(stream), std::move(peer));
  auto slot = connection->cancellation_slot();
  asio::co_spawn(executor, [connection]() { return connection->run(); }, asio::bind_cancellation_slot(slot, asio::detached));
}

}  // namespace server_connection
}  // namespace wexo::net::detail
