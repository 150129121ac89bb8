#pragma once
// Internal to common/net: one accepted connection of HttpServer: the optional TLS handshake,
// protocol selection (ALPN, or the first bytes on plain TCP) and the HTTP/1.1 exchange loop. HTTP/2
// is served by http2_session.cpp. Compiled once per stream type, in
// http_server_connection_plain.cpp and http_server_connection_tls.cpp.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "common/net/detail/http2_session.hpp"
#include "common/net/detail/request_parser.hpp"
#include "common/net/detail/server_core.hpp"
#include "common/net/detail/streams.hpp"
#include "common/net/detail/websocket_session.hpp"
#include "common/net/websocket.hpp"

namespace wexo::net::detail {

// The status line and fields of a handler's response in HTTP/1.`version % 10`, Content-Length
// last: the bytes written before the body, in place of what `head` held (its storage is reused
// from one response to the next). An invalid status or header first turns the response into an
// empty 500; a status that allows no body (1xx, 204, 304) empties the body.
void write_response_head(std::string& head, HttpResponse& response, unsigned version, bool keep_alive);

namespace server_connection {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The request loop's own reads and writes are not tied to the task's cancellation: every way of
// ending them early (a drain while idle, a timeout, a forced close) cancels or closes the socket.
// Only the handler sees the task's cancellation.
inline auto own_io() { return asio::bind_cancellation_slot(asio::cancellation_slot(), use_tuple); }

template <class Stream>
class Connection final : public ConnectionControl, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(std::shared_ptr<ServerCore> core, Stream stream, SocketAddress peer)
      : core_(std::move(core)),
        stream_(std::move(stream)),
        executor_(lowest().get_executor()),
        peer_(std::move(peer)),
        watchdog_(executor_),
        watch_step_(std::max(shortest_timeout(core_->options), std::chrono::milliseconds(1))) {}

  // Unregistered when the connection goes, whether its task ran or not.
  ~Connection() override {
    set_unproven(false);
    if (id_ != 0) core_->remove_connection(id_);
  }
  // Called once, by the accept loop, as soon as the connection exists: the connection cap counts it
  // from the accept on, not from when its task first runs on its (maybe another) io thread.
  void registered(std::uint64_t id) { id_ = id; }

  asio::awaitable<void> run() {
    if (core_->draining()) co_return;
    if constexpr (is_tls_stream<Stream>) {
      // Until its handshake has ended the connection is among the first the server sheds.
      set_unproven(true);
      set_deadline(core_->options.handshake_timeout);
      const Opening opening = co_await read_opening();
      if (opening == Opening::plain_http) {
        co_await refuse_plain_http();
        co_return;
      }
      if (opening != Opening::tls) {
        lowest().close();
        co_return;
      }
      auto [ec, used] = co_await stream_.async_handshake(asio::ssl::stream_base::server, buffer_.data(), use_tuple);
      buffer_.consume(buffer_.size());
      if (ec) co_return;
      set_unproven(false);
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
  void evict() override {
    asio::post(executor(), [self = this->shared_from_this()] { self->on_evict(); });
  }

 private:
  enum class Phase { starting, idle, busy, upgraded, done };

  static std::chrono::milliseconds shortest_timeout(const HttpServerOptions& options) {
    auto shortest = std::min(options.idle_timeout, options.io_timeout);
    if (options.max_connections != 0) shortest = std::min(shortest, options.crowded_idle_timeout);
    if constexpr (is_tls_stream<Stream>) shortest = std::min(shortest, options.handshake_timeout);
    return shortest;
  }
  using steady = std::chrono::steady_clock;

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  // The connection's strand, for calls from other threads: fixed at construction, because the
  // stream itself is moved to the protocol it is handed to.
  const asio::any_io_executor& executor() const { return executor_; }

  static std::int64_t now_ticks() { return std::max<std::int64_t>(steady::now().time_since_epoch().count(), 1); }

  void set_phase(Phase phase) {
    phase_ = phase;
    idle_since.store(phase == Phase::idle ? now_ticks() : 0, std::memory_order_relaxed);
  }

  void set_unproven(bool unproven) {
    if (unproven != unproven_) {
      if (unproven) {
        core_->unproven_open.fetch_add(1, std::memory_order_relaxed);
      } else {
        core_->unproven_open.fetch_sub(1, std::memory_order_relaxed);
      }
    }
    unproven_ = unproven;
    unproven_since.store(unproven ? now_ticks() : 0, std::memory_order_relaxed);
  }

  // How long to wait for the next request: shorter while the server is near its connection cap.
  std::chrono::milliseconds idle_timeout() const {
    const auto& options = core_->options;
    return core_->crowded() ? std::min(options.idle_timeout, options.crowded_idle_timeout) : options.idle_timeout;
  }

  void on_evict() {
    if (phase_ != Phase::idle && !unproven_) return;
    if (phase_ == Phase::upgraded) {
      if (upgraded_.abort) upgraded_.abort();
    } else if (phase_ != Phase::done) {
      lowest().close();
    }
  }

  // The owner of an upgraded socket says its peer has proved itself: the slot is kept.
  void on_authenticated() {
    if (!unproven_) return;
    set_unproven(false);
    stop_watching();
  }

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

  // ---- Timeouts ----
  // One timer per connection. Setting a deadline only stores it: the timer wakes at the latest
  // when the deadline passes, and otherwise at most once per `watch_step_` (the shorter of the two
  // timeouts) to look again. Every deadline set later lies at least one step after the moment it is
  // set, so a wake-up planned a step ahead is never too late and needs no re-arming.

  void set_deadline(std::chrono::milliseconds after) {
    const auto now = steady::now();
    deadline_ = now + after;
    if (deadline_ < watch_at_) watch(std::min(deadline_, now + watch_step_));
  }
  void clear_deadline() { deadline_ = steady::time_point::max(); }

  void watch(steady::time_point at) {
    watch_at_ = at;
    const auto generation = ++watch_generation_;
    watchdog_.expires_at(at);
    watchdog_.async_wait([weak = this->weak_from_this(), generation](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock(); self && self->watch_generation_ == generation) self->on_watchdog();
    });
  }

  void on_watchdog() {
    watch_at_ = steady::time_point::max();
    if (phase_ == Phase::done) return;
    // An upgraded connection is watched only while it awaits its authentication.
    if (phase_ == Phase::upgraded && !unproven_) return;
    if (deadline_ == steady::time_point::max() && slow_body_at_ == steady::time_point::max()) return;
    const auto now = steady::now();
    if (deadline_ <= now) {
      if (phase_ == Phase::upgraded) {
        if (upgraded_.abort) upgraded_.abort();
      } else {
        lowest().close();  // the pending read, write or handshake ends with an error
      }
      return;
    }
    if (slow_body_at_ <= now) {
      // The body being read fell below the minimum rate: its read ends (operation_aborted) and the
      // request is answered 408.
      slow_body_at_ = steady::time_point::max();
      too_slow_ = true;
      lowest().cancel();
      return;
    }
    watch(std::min({deadline_, slow_body_at_, now + watch_step_}));
  }

  // The moment the body being read is too slow unless more of it arrives (max: no such moment).
  void set_slow_body_at(steady::time_point at) {
    slow_body_at_ = at;
    if (at < watch_at_) watch(std::max(at, steady::now()));
  }

  // Notes `n` more bytes of the body being read: each window of body_rate_window must bring
  // body_min_rate bytes a second, from body_grace after the body began on.
  void note_body_bytes(std::size_t n) {
    const auto& options = core_->options;
    if (options.body_min_rate == 0) return;
    const auto now = steady::now();
    body_read_ += n;
    const auto window = options.body_rate_window;
    const std::size_t due = options.body_min_rate *
                            static_cast<std::size_t>(std::max<std::int64_t>(
                                std::chrono::duration_cast<std::chrono::milliseconds>(window).count(), 1)) /
                            1000;
    if (body_read_ - pace_mark_bytes_ >= due) {
      pace_mark_bytes_ = body_read_;
      pace_mark_at_ = now;
    }
    set_slow_body_at(std::max(body_started_ + options.body_grace, pace_mark_at_ + window));
  }

  void start_body_pace() {
    if (core_->options.body_min_rate == 0) return;
    body_started_ = pace_mark_at_ = steady::now();
    body_read_ = pace_mark_bytes_ = 0;
    too_slow_ = false;
    note_body_bytes(0);
  }

  void stop_watching() {
    clear_deadline();
    slow_body_at_ = steady::time_point::max();
    ++watch_generation_;
    watch_at_ = steady::time_point::max();
    watchdog_.cancel();
  }

 public:
  asio::cancellation_slot cancellation_slot() { return cancel_.slot(); }

 private:
  enum class Sniffed { http1, http2, closed };
  enum class Opening { tls, plain_http, closed };

  // TLS: the first bytes, read before the handshake (which is then given them): a TLS record
  // starts with its content type, 22 for a handshake; a request line starts with a method.
  asio::awaitable<Opening> read_opening() {
    set_phase(Phase::idle);  // a shutdown closes a connection that has sent nothing yet
    if (draining_) co_return Opening::closed;
    auto [ec, n] = co_await lowest().socket().async_read_some(buffer_.prepare(4096), use_tuple);
    set_phase(Phase::starting);
    if (ec || n == 0 || draining_) co_return Opening::closed;
    buffer_.commit(n);
    const auto first = static_cast<unsigned char>(received().front());
    if (first == 22) co_return Opening::tls;
    if (first >= 'A' && first <= 'Z') co_return Opening::plain_http;
    co_return Opening::closed;
  }

  // Plain HTTP on the TLS port: answered 400 in plain text, then closed, as it was sent; what the
  // client still sends is discarded for a short while so that it reads the answer.
  asio::awaitable<void> refuse_plain_http() {
    HttpResponse refusal = HttpResponse::text(400, "This port speaks HTTPS: send the request with https://\n");
    write_response_head(head_, refusal, 11, false);
    buffer_.consume(buffer_.size());
    const std::array<asio::const_buffer, 2> parts{asio::buffer(head_), asio::buffer(refusal.body)};
    auto& socket = lowest().socket();
    auto [ec, n] = co_await asio::async_write(socket, parts, use_tuple);
    if (!ec) {
      error_code ignored;
      socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      set_deadline(std::min<std::chrono::milliseconds>(core_->options.handshake_timeout, std::chrono::seconds(2)));
      std::array<char, 4096> scratch;
      for (;;) {
        auto [read_ec, read] = co_await socket.async_read_some(asio::buffer(scratch), use_tuple);
        if (read_ec) break;
      }
    }
    stop_watching();
    lowest().close();
  }

  // Plain TCP: reads until the bytes either differ from the HTTP/2 connection preface or hold all
  // of it. What was read stays in `buffer_` for the protocol chosen.
  asio::awaitable<Sniffed> sniff_protocol() {
    set_phase(Phase::idle);  // a shutdown closes a connection that has sent nothing yet
    set_deadline(idle_timeout());
    while (buffer_.size() < kHttp2Preface.size()) {
      if (!kHttp2Preface.starts_with(received())) co_return Sniffed::http1;
      if (draining_) co_return Sniffed::closed;
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), use_tuple);
      if (ec) co_return Sniffed::closed;
      buffer_.commit(n);
    }
    set_phase(Phase::busy);
    co_return received().starts_with(kHttp2Preface) ? Sniffed::http2 : Sniffed::http1;
  }

  std::string_view received() const {
    return std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  }

  // The transport goes to the HTTP/2 session, which answers a drain with GOAWAY.
  asio::awaitable<void> hand_to_http2() {
    stop_watching();
    set_phase(Phase::upgraded);
    std::string already_read(received());
    buffer_.consume(buffer_.size());
    co_await serve_http2<Stream>(core_, std::move(stream_), std::move(already_read), peer_, publisher());
    upgraded_ = {};
    set_phase(Phase::done);
  }

  // Called on the strand by the WebSocket once its owner says the peer has authenticated.
  std::function<void()> authentication_hook() {
    return [weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->on_authenticated();
    };
  }

  std::function<void(UpgradedControl)> publisher() {
    return [self = this->shared_from_this()](UpgradedControl control) {
      self->upgraded_ = std::move(control);
      if (self->draining_ && self->upgraded_.going_away) self->upgraded_.going_away();
    };
  }

  asio::awaitable<void> serve_http1() {
    const auto& options = core_->options;
    const auto header_limit = static_cast<std::uint32_t>(std::min<std::size_t>(options.header_limit, UINT32_MAX));
    if constexpr (!is_tls_stream<Stream>) {
      error_code ignored;
      lowest().socket().non_blocking(true, ignored);  // for the writes tried on the spot
    }
    for (;;) {
      if (draining_) break;
      if (++served_without_waiting_ > kServedWithoutWaiting) {
        // Requests pipelined in the buffer are answered without waiting for the transport: let
        // the other connections of this thread have their turn now and then.
        served_without_waiting_ = 0;
        auto yielding = asio::post(executor(), asio::use_awaitable);
        co_await std::move(yielding);
        if (draining_) break;
      }
      set_phase(Phase::idle);
      set_deadline(idle_timeout());
      HttpRequest request;
      ByteLease body_bytes(options.body_budget.get());  // held until the request is answered
      RequestParser parser(request);
      parser.body_lease(&body_bytes);
      parser.header_limit(header_limit);
      parser.body_limit(options.body_limit);
      auto reading_head = read_request(parser, false);
      const error_code ec = co_await std::move(reading_head);
      set_phase(Phase::busy);
      if (ec) {
        if (parser.unknown_transfer_coding()) {
          // The body's length cannot be known: answer, then close without reading it as requests.
          HttpResponse refusal = HttpResponse::text(501, "");
          asio::awaitable<void> refusing = refuse_unread(refusal, 11, false);
          co_await std::move(refusing);
          break;
        }
        std::optional<HttpResponse> refusal;
        if (ec == http::error::header_limit) {
          refusal = HttpResponse::text(431, "");
        } else if (ec == http::error::body_limit) {
          refusal = HttpResponse::text(413, "length limit exceeded");
        } else if (is_malformed(ec)) {
          refusal = HttpResponse::text(400, "");
        }
        if (refusal) co_await write_and_close(*refusal);
        break;
      }
      if (!parser.is_done()) {
        set_deadline(options.io_timeout);
        // The body counts against its holder's share of the budget from its first byte on.
        if (options.body_holder) body_bytes.charge_to(options.body_holder(request));
      }
      bool continued = false;  // "100 Continue" written
      error_code read_ec;
      if (!parser.is_done() && options.head_check) {
        const std::optional<std::size_t> unchecked =
            options.head_filter ? options.head_filter(request) : std::optional<std::size_t>(0);
        bool ask = unchecked.has_value();
        if (ask) {
          if (const auto declared = parser.content_length()) {
            ask = *declared > *unchecked;
          } else {
            // Chunked: the body is known to be longer only once that much of it is in.
            asio::awaitable<bool> continuing = continue_if_expected(request, continued);
            if (!co_await std::move(continuing)) break;
            start_body_pace();
            auto reading_part = read_request(parser, true, *unchecked);
            read_ec = co_await std::move(reading_part);
            slow_body_at_ = steady::time_point::max();  // not paced while the head check runs
            ask = !read_ec && request.body.size() > *unchecked;
          }
        }
        if (ask) {
          HttpRequest head{.method = request.method,
                           .target = request.target,
                           .headers = request.headers,
                           .body = {},
                           .version = request.version,
                           .peer = peer_};
          auto checking = call_head_check(options.head_check, std::move(head));
          std::optional<HttpResponse> refusal = co_await std::move(checking);
          if (refusal) {
            asio::awaitable<void> refusing =
                refuse_unread(*refusal, request.version, parser.method() == http::verb::head);
            co_await std::move(refusing);
            break;
          }
          set_deadline(options.io_timeout);
        }
      }
      if (!parser.is_done() || read_ec) {
        if (!read_ec) {
          asio::awaitable<bool> continuing = continue_if_expected(request, continued);
          if (!co_await std::move(continuing)) break;
          start_body_pace();
          auto reading_body = read_request(parser, true);
          read_ec = co_await std::move(reading_body);
          slow_body_at_ = steady::time_point::max();
        }
        if (too_slow_ && read_ec) {
          too_slow_ = false;
          HttpResponse refusal = HttpResponse::text(408, "the request body arrives too slowly");
          asio::awaitable<void> refusing = refuse_unread(refusal, request.version, parser.method() == http::verb::head);
          co_await std::move(refusing);
          break;
        }
        too_slow_ = false;
        if (read_ec == http::error::body_limit) {
          body_too_large_ = true;
        } else if (parser.over_budget()) {
          HttpResponse refusal =
              HttpResponse::text(503, body_bytes.refused_by_share()
                                          ? "the server is reading too many request bodies of this caller at once"
                                          : "the server is reading too many request bodies at once");
          refusal.headers.set("retry-after", "1");
          asio::awaitable<void> refusing = refuse_unread(refusal, request.version, parser.method() == http::verb::head);
          co_await std::move(refusing);
          break;
        } else if (is_malformed(read_ec)) {
          // A malformed chunk: where the request ends is unknown, so it is answered and the
          // connection closed.
          HttpResponse refusal = HttpResponse::text(400, "");
          asio::awaitable<void> refusing = refuse_unread(refusal, request.version, parser.method() == http::verb::head);
          co_await std::move(refusing);
          break;
        } else if (read_ec) {
          break;
        }
      }
      clear_deadline();
      request.peer = peer_;
      if (body_too_large_) request.body.clear();
      request.body_too_large = body_too_large_;
      const bool head = parser.method() == http::verb::head;
      const bool wants_keep_alive = parser.keep_alive();
      const unsigned version = request.version;
      const bool upgradable = request.is_websocket_upgrade() && !body_too_large_;
      std::optional<BeastRequest> upgrade_header;
      if (upgradable) upgrade_header.emplace(parser.beast_header());

      // The handler runs in this task; an escaped exception becomes an empty 500.
      HttpResponse response;
      try {
        auto handling = core_->handler(std::move(request));
        response = co_await std::move(handling);
      } catch (...) {
        response = HttpResponse{.status = 500};
      }
      if (response.upgrade && upgradable) {
        co_await upgrade(std::move(*upgrade_header), std::move(response));
        co_return;
      }
      if (response.upgrade) response = HttpResponse::text(400, "expected a WebSocket upgrade request");
      const bool keep_alive = wants_keep_alive && !draining_ && !body_too_large_;
      bool written = false;
      if (write_on_the_spot(response, version, keep_alive, head) == Offered::taken) {
        written = true;
      } else if (!write_failed_) {
        asio::awaitable<bool> writing = write_rest();
        written = co_await std::move(writing);
      }
      if (!written) break;
      if (!keep_alive) {
        co_await close_gracefully();
        break;
      }
    }
    stop_watching();
    set_phase(Phase::done);
  }

  // Whether `text` holds an LF not preceded by a CR, looking from `from` on; `from` becomes the
  // length looked at.
  static bool has_bare_lf(std::string_view text, std::size_t& from) {
    for (std::size_t at = text.find('\n', from); at != std::string_view::npos; at = text.find('\n', at + 1)) {
      if (at == 0 || text[at - 1] != '\r') return true;
    }
    from = text.size();
    return false;
  }

  // A parse error of the request's syntax (not the transport's, nor a close before its end).
  static bool is_malformed(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
  }

  // The head and body in one gathered write (the head only for HEAD), within the io timeout. False
  // when it failed. `response` must live until the write ends.
  asio::awaitable<bool> write_response(HttpResponse& response, unsigned version, bool keep_alive, bool head_only) {
    if (write_on_the_spot(response, version, keep_alive, head_only) == Offered::taken) co_return true;
    if (write_failed_) co_return false;
    co_return co_await write_rest();
  }

  enum class Offered { taken, rest };

  // Prepares the response's bytes in `pending_`. On plain TCP the socket is offered them on the
  // spot: `taken` when it took them all; otherwise `rest`, what it did not take is left in
  // `pending_` for write_rest(), or `write_failed_` is set.
  Offered write_on_the_spot(HttpResponse& response, unsigned version, bool keep_alive, bool head_only) {
    write_response_head(head_, response, version, keep_alive);
    pending_ = {asio::buffer(head_), asio::const_buffer()};
    if (!head_only) pending_[1] = asio::buffer(response.body);
    write_failed_ = false;
    if constexpr (!is_tls_stream<Stream>) {
      auto& socket = lowest().socket();
      if (socket.non_blocking()) {
        error_code ec;
        std::size_t written = socket.write_some(pending_, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
          write_failed_ = true;
          return Offered::rest;
        }
        for (auto& part : pending_) {
          const std::size_t taken = std::min(written, part.size());
          part += taken;
          written -= taken;
        }
        if (pending_[0].size() == 0 && pending_[1].size() == 0) return Offered::taken;
      }
    }
    return Offered::rest;
  }

  // Writes what is left in `pending_` by waiting for the transport, within the io timeout.
  asio::awaitable<bool> write_rest() {
    set_deadline(core_->options.io_timeout);
    if constexpr (!is_tls_stream<Stream>) {
      auto [ec, n] = co_await asio::async_write(lowest().socket(), pending_, own_io());
      co_return !ec;
    } else {
      auto [ec, n] = co_await asio::async_write(stream_, pending_, own_io());
      co_return !ec;
    }
  }

  // Reads from the transport and parses until `parser` holds the request's head (`whole` false)
  // or all of it; what follows stays in `buffer_` for the next request. The errors are those of
  // http::async_read_header and http::async_read: need_more never, end_of_stream for a close
  // before any byte of the request, Beast's parse errors and limits, the transport's own.
  // "HTTP/1.1 100 Continue" once, before the first read of a body whose client waits for it
  // (`continued` says it was written). False when the write failed.
  asio::awaitable<bool> continue_if_expected(const HttpRequest& request, bool& continued) {
    if (continued) co_return true;
    continued = true;
    const auto expect = request.headers.get("expect");
    if (!expect || !equals_ignore_case(*expect, "100-continue")) co_return true;
    const std::string_view go_on =
        request.version >= 11 ? "HTTP/1.1 100 Continue\r\n\r\n" : "HTTP/1.0 100 Continue\r\n\r\n";
    auto [write_ec, n] = co_await asio::async_write(stream_, asio::buffer(go_on), use_tuple);
    co_return !write_ec;
  }

  // Reads the head, or with `whole` the body to its end, or only until more than `body_past` bytes
  // of it are in.
  asio::awaitable<error_code> read_request(RequestParser& parser, bool whole,
                                           std::size_t body_past = std::numeric_limits<std::size_t>::max()) {
    parser.eager(whole);
    error_code ec;
    std::size_t checked = 0;  // the bytes at the front of `buffer_` known to hold no bare LF
    for (;;) {
      if (whole ? parser.is_done() || parser.body_size() > body_past : parser.is_header_done()) co_return error_code{};
      if (buffer_.size() != 0) {
        ec = {};
        const std::size_t used = parser.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (used != 0) checked = 0;
        if (!ec && used != 0) continue;
        if (ec && ec != http::error::need_more) co_return ec;
        // Beast waits for a CRLF to end a line of the head, a chunk-size line or a trailer, so a
        // line ended by a bare LF would leave it waiting until the timeout: what it has not taken
        // is the unfinished line, where any LF must follow a CR.
        if (ec == http::error::need_more && has_bare_lf(received(), checked)) {
          co_return error_code(http::error::bad_line_ending);
        }
      }
      const std::size_t size = beast::read_size(buffer_, 65536);
      if (size == 0) co_return error_code(http::error::buffer_overflow);
      asio::mutable_buffer space;
      try {
        space = buffer_.prepare(size);
      } catch (const std::length_error&) {
        co_return error_code(http::error::buffer_overflow);
      }
      served_without_waiting_ = 0;
      std::size_t n = 0;
      if constexpr (is_tls_stream<Stream>) {
        std::tie(ec, n) = co_await stream_.async_read_some(space, own_io());
      } else {
        std::tie(ec, n) = co_await lowest().socket().async_read_some(space, own_io());
      }
      buffer_.commit(n);
      if (whole) note_body_bytes(n);
      if (ec == asio::error::eof) {
        if (!parser.got_some()) co_return error_code(http::error::end_of_stream);
        ec = {};
        parser.put_eof(ec);  // done, or partial_message
        co_return ec;
      }
      if (ec) co_return ec;
    }
  }

  asio::awaitable<void> upgrade(BeastRequest message, HttpResponse response) {
    stop_watching();
    if constexpr (!is_tls_stream<Stream>) {
      error_code ignored;
      lowest().socket().non_blocking(false, ignored);
    }
    set_phase(Phase::upgraded);
    // A socket whose peer is still to authenticate is among the first the server sheds, and is
    // closed when it has not authenticated in time.
    if (const auto& awaiting = response.upgrade->options.authentication_timeout) {
      set_unproven(true);
      set_deadline(*awaiting);
    }
    HttpRequest plain;  // the session reads the request from `message`
    // NOLINTNEXTLINE(bugprone-use-after-move): clang-tidy 14 reads the coroutine frame's own copies of the parameters as uses after the move
    co_await serve_websocket_upgrade<Stream>(std::move(stream_), std::move(message), std::move(plain),
                                             std::move(response.upgrade), std::move(response.headers), publisher(),
                                             authentication_hook());
    set_unproven(false);
    stop_watching();
    upgraded_ = {};
    set_phase(Phase::done);
  }

  // Answers a request whose body stays unread, then closes. Closing at once with unread bytes
  // pending would reset the connection, which can destroy the answer before the client reads it:
  // stop sending (plain TCP), then discard what still arrives until the client closes or a few
  // seconds pass.
  asio::awaitable<void> refuse_unread(HttpResponse& response, unsigned version, bool head_only) {
    set_deadline(core_->options.io_timeout);
    asio::awaitable<bool> writing = write_response(response, version, false, head_only);
    const bool written = co_await std::move(writing);
    if (!written) {
      lowest().close();
      co_return;
    }
    if constexpr (!is_tls_stream<Stream>) {
      error_code ignored;
      lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
    set_deadline(std::min<std::chrono::milliseconds>(core_->options.io_timeout, std::chrono::seconds(5)));
    buffer_.consume(buffer_.size());
    std::array<char, 16 * 1024> scratch;
    for (;;) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(scratch), use_tuple);
      if (ec) break;
    }
    if constexpr (is_tls_stream<Stream>) {
      co_await close_gracefully();
    } else {
      lowest().close();
    }
  }

  asio::awaitable<void> write_and_close(HttpResponse& response) {
    set_deadline(core_->options.io_timeout);
    asio::awaitable<bool> writing = write_response(response, 11, false, false);
    const bool written = co_await std::move(writing);
    if (written) co_await close_gracefully();
  }

  asio::awaitable<void> close_gracefully() {
    if constexpr (is_tls_stream<Stream>) {
      set_deadline(std::chrono::seconds(2));
      co_await stream_.async_shutdown(use_tuple);
    }
    error_code ec;
    lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    lowest().close();
  }

  std::shared_ptr<ServerCore> core_;
  std::uint64_t id_ = 0;  // in the core's registry
  Stream stream_;
  const asio::any_io_executor executor_;  // the connection's strand
  SocketAddress peer_;
  beast::flat_buffer buffer_;
  std::string head_;                           // the head of the response being written
  std::array<asio::const_buffer, 2> pending_;  // what is left of it and of the body to write
  bool write_failed_ = false;
  Phase phase_ = Phase::starting;  // changed through set_phase()
  bool draining_ = false;
  bool unproven_ = false;  // changed through set_unproven()
  bool body_too_large_ = false;
  // Requests answered since the connection last waited for the transport (see serve_http1).
  static constexpr unsigned kServedWithoutWaiting = 16;
  unsigned served_without_waiting_ = 0;
  UpgradedControl upgraded_;
  asio::cancellation_signal cancel_;
  asio::steady_timer watchdog_;
  std::chrono::milliseconds watch_step_;
  steady::time_point deadline_ = steady::time_point::max();
  steady::time_point watch_at_ = steady::time_point::max();
  std::uint64_t watch_generation_ = 0;
  // The pace of the body being read (with a minimum rate): when it began, how much of it has come,
  // where the current window began and how much had come then.
  steady::time_point slow_body_at_ = steady::time_point::max();
  steady::time_point body_started_;
  steady::time_point pace_mark_at_;
  std::size_t body_read_ = 0;
  std::size_t pace_mark_bytes_ = 0;
  bool too_slow_ = false;
};

template <class Stream>
void spawn(const std::shared_ptr<ServerCore>& core, Stream stream) {
  error_code ec;
  const auto remote = beast::get_lowest_layer(stream).socket().remote_endpoint(ec);
  SocketAddress peer{ec ? std::string() : remote.address().to_string(), ec ? std::uint16_t(0) : remote.port()};
  auto executor = beast::get_lowest_layer(stream).get_executor();
  auto connection = std::make_shared<Connection<Stream>>(core, std::move(stream), std::move(peer));
  connection->registered(core->add_connection(connection));
  auto slot = connection->cancellation_slot();
  asio::co_spawn(
      executor, [connection]() { return connection->run(); }, asio::bind_cancellation_slot(slot, asio::detached));
}

}  // namespace server_connection
}  // namespace wexo::net::detail
