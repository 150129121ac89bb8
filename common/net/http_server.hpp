#pragma once
// The HTTP server: HTTP/1.1 and HTTP/2 on one port, plain TCP or TLS, keep-alive, header and body
// limits, WebSocket upgrades and graceful shutdown. Handlers see plain HttpRequest/HttpResponse
// values whichever protocol carried them.
//
// Protocol choice: over TLS by ALPN ("h2" preferred, then "http/1.1"); over plain TCP by the
// connection's first bytes (the HTTP/2 connection preface selects HTTP/2, anything else is
// HTTP/1.1). WebSocket upgrades are HTTP/1.1 only. On HTTP/2 each request stream runs the handler
// in its own task; a body or header over a limit affects only its stream.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/net/byte_budget.hpp"
#include "common/net/http_message.hpp"
#include "common/net/net_error.hpp"
#include "common/net/socket_address.hpp"
#include "common/net/tls.hpp"
#include "common/result.hpp"

namespace wexo::async {
class Clock;
}

namespace wexo::net {

namespace detail {
struct ServerCore;
}

// Called once per request: HTTP/1.1 on the connection's own task, HTTP/2 on a task of its own per
// stream (on the connection's strand). An escaped exception becomes an empty 500.
using HttpHandler = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest)>;

// Called on HTTP/1.1 once a request's head is read and before the rest of its body (see
// HttpHeadFilter for when), with the head alone (`body` empty, `peer` set). A response refuses the
// request with its body unread: it is answered with "Connection: close", and the connection is
// closed once what the client still sends has been discarded for a short while (so the client
// reads the answer rather than a reset). None lets the request go on to the handler. HTTP/2
// requests reach the handler only.
using HttpHeadCheck = std::function<boost::asio::awaitable<std::optional<HttpResponse>>(HttpRequest)>;
// Tells from a head (`body` empty, `peer` not set) how long its body may be for the head check to
// let it go on unasked: none, whatever its length (the check is not asked, nor the head copied for
// it); n, as long as the body is no longer than n bytes. A longer body has the check asked with
// the head alone, before the rest of it is read: at the head when its Content-Length is longer,
// else (chunked) once more than n bytes of it have arrived. So a body's length, not its framing,
// decides whether the check is asked.
using HttpHeadFilter = std::function<std::optional<std::size_t>(const HttpRequest&)>;

struct HttpServerOptions {
  std::size_t header_limit = 64 * 1024;                // request line and headers; larger: 431, connection closed
                                                       // (HTTP/2: that stream only; also advertised to the client)
  std::size_t body_limit = 32 * 1024 * 1024;           // declared larger: 413 "length limit exceeded" without
                                                       // calling the handler; undeclared and larger: the handler
                                                       // sees `body_too_large` (HTTP/2: the stream is then
                                                       // reset instead of the connection closed)
  std::chrono::milliseconds idle_timeout{75'000};      // waiting for the next request (keep-alive) or its header
  std::chrono::milliseconds io_timeout{60'000};        // reading a body, writing a response
                                                       // (HTTP/2: a stalled request body resets its stream)
  std::chrono::milliseconds handshake_timeout{5'000};  // TLS: from the accept to the end of the handshake
  std::uint32_t http2_max_streams = 128;               // HTTP/2: concurrent request streams per connection
  // Open connections at most (0: no cap), counted from the accept. The least valuable are those
  // still to prove themselves: a TLS connection before its handshake has ended, and an upgraded
  // WebSocket that awaits authentication (WebSocketOptions::authentication_timeout) until its
  // owner calls WebSocket::authenticated(). From three quarters of the cap on, each accepted
  // connection sheds the one unproven the longest if that has been so for `crowded_unproven_grace`;
  // at the cap it sheds the one unproven the longest whatever its age, else evicts the one idle the
  // longest (waiting for a request, or still sending its head); when neither exists the new
  // connection is closed at once. From three quarters of the cap on, idle connections also wait
  // `crowded_idle_timeout` at most.
  std::size_t max_connections = 0;
  std::chrono::milliseconds crowded_unproven_grace{1'000};
  // When set: the bytes of the HTTP/1.1 request bodies being read and handled, over every
  // connection. A body that would take it past its limit is answered 503 (with "Retry-After: 1")
  // and its connection closed; the bytes go back once the request is answered.
  // With a share, one connection's body and one holder's bodies (see body_holder) hold at most the
  // share, and a body that would pass it is answered the same 503: the caller holding its share is
  // refused its next body, not the other callers.
  std::shared_ptr<ByteBudget> body_budget;
  // Names, from a request's head (`body` empty, `peer` not set), the holder of its body in the body
  // budget's shares: its caller's credential, say. Empty, or none set: the connection alone.
  std::function<std::string(const HttpRequest&)> body_holder;
  // A body still arriving `body_grace` after it began must bring at least body_min_rate bytes a
  // second over each `body_rate_window`; a slower one is answered 408 and its connection closed, so
  // a caller cannot hold its bytes of the budget by trickling them. 0: no minimum (the io timeout
  // still bounds the whole body). HTTP/1.1 only.
  std::size_t body_min_rate = 0;
  std::chrono::milliseconds body_grace{10'000};
  std::chrono::milliseconds body_rate_window{5'000};
  std::chrono::milliseconds crowded_idle_timeout{5'000};
  // After shutdown() on a TLS server, connections still open after this long are closed.
  std::chrono::milliseconds tls_shutdown_grace{5'000};
  async::Clock* clock = nullptr;  // times the grace period; the system clock when null
  HttpHeadCheck head_check;       // none: every request is read whole before the handler runs
  HttpHeadFilter head_filter;     // none: head_check sees every head whose body is still to be read
  // Where accepted connections are served, taken in turn (each connection on a strand of its own
  // over one of them, for as long as it lives); none: the executor the server was bound on. With
  // an io_context per io thread, one executor of each spreads the connections over the threads.
  std::vector<boost::asio::any_io_executor> connection_executors;
};

class HttpServer {
 public:
  // Binds a listener on `address` (port 0 picks a free one). Serving starts with serve(). The
  // error message is the system's text, e.g. "Address already in use".
  static Result<HttpServer, NetError> bind(boost::asio::any_io_executor executor, const SocketAddress& address,
                                           HttpHandler handler, HttpServerOptions options = {},
                                           std::optional<ServerTls> tls = std::nullopt);

  HttpServer(HttpServer&&) noexcept;
  HttpServer& operator=(HttpServer&&) noexcept;
  ~HttpServer();  // orders a shutdown; a running serve() still drains before it returns

  SocketAddress local_address() const;
  bool is_tls() const;

  // Accepts and serves every connection, each in its own task, until shutdown() has drained:
  // plain: after every open exchange has finished (no time limit); TLS: at most the grace
  // period, then the remaining connections are closed. Open WebSockets are sent a close with
  // status 1001 and HTTP/2 connections a GOAWAY when the shutdown starts. Call once.
  boost::asio::awaitable<Result<void, NetError>> serve();

  // Stops accepting and starts draining. Safe from any thread, any number of times.
  void shutdown();

  // Connections currently open, WebSocket sessions included.
  std::size_t open_connections() const;

 private:
  explicit HttpServer(std::shared_ptr<detail::ServerCore> core);
  std::shared_ptr<detail::ServerCore> core_;
};

}  // namespace wexo::net
