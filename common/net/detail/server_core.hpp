#pragma once
// Internal to common/net: the state an HttpServer shares with its connections.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/net/detail/deadline.hpp"
#include "common/net/detail/tls_context.hpp"
#include "common/net/http_server.hpp"

namespace wexo::net::detail {

// What the server may ask of a live connection. Both calls may come from any thread.
class ConnectionControl {
 public:
  virtual ~ConnectionControl() = default;
  // Close when idle between requests; else finish the current exchange and close. A WebSocket
  // session is sent a close with status 1001.
  virtual void begin_drain() = 0;
  // Close the socket now.
  virtual void force_close() = 0;
  // Close the socket now if the connection is still idle or unproven (the server makes room for a
  // new one).
  virtual void evict() = 0;

  // While the connection waits for a request or reads its head with nothing in progress: since
  // when, in steady-clock ticks; otherwise 0. Written by the connection, read by the accept loop.
  std::atomic<std::int64_t> idle_since{0};
  // While the connection has still to prove itself (a TLS connection before the end of its
  // handshake, a WebSocket awaiting authentication): since when, in steady-clock ticks; otherwise
  // 0. Written by the connection, read by the accept loop.
  std::atomic<std::int64_t> unproven_since{0};
};

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  ServerCore(boost::asio::any_io_executor executor, HttpHandler handler, HttpServerOptions options,
             std::shared_ptr<ServerTlsContext> tls);

  boost::asio::any_io_executor executor;
  boost::asio::strand<boost::asio::any_io_executor> strand;  // accept loop, drain and grace timers
  boost::asio::ip::tcp::acceptor acceptor;
  HttpHandler handler;
  HttpServerOptions options;
  std::shared_ptr<ServerTlsContext> tls;
  SocketAddress local;

  // Registers a connection; from now on a shutdown reaches it and serve() waits for it.
  std::uint64_t add_connection(std::weak_ptr<ConnectionControl> connection);
  void remove_connection(std::uint64_t id);
  bool draining() const;
  std::size_t open_connections() const;
  // At three quarters of the connection cap or more: idle connections get the shorter keep-alive.
  bool crowded() const;
  // Sheds or evicts a connection for a new one (HttpServerOptions::max_connections says which);
  // false when the new one must be closed at once.
  bool make_room();
  // Connections whose `unproven_since` is set, kept by the connections: while there is none, a
  // crowded server under its cap has nothing to look for.
  std::atomic<std::size_t> unproven_open{0};

  // A new strand for one accepted connection, over the next of the connection executors.
  boost::asio::any_io_executor connection_strand();

  void request_shutdown();
  boost::asio::awaitable<Result<void, NetError>> run();

 private:
  void start_drain();  // on `strand`

  mutable std::mutex mutex_;
  bool draining_ = false;
  bool running_ = false;
  std::uint64_t next_id_ = 0;
  std::size_t next_executor_ = 0;  // the accept loop's turn among options.connection_executors
  std::unordered_map<std::uint64_t, std::weak_ptr<ConnectionControl>> connections_;
  boost::asio::steady_timer drained_;  // an event, cancelled once a drain has no connection left
  std::unique_ptr<Deadline> grace_;    // TLS: closes what is still open when it passes
};

// Runs the handler; an escaped exception becomes an empty 500.
boost::asio::awaitable<HttpResponse> call_handler(const HttpHandler& handler, HttpRequest request);
// Runs the head check; an escaped exception refuses the request with an empty 500.
boost::asio::awaitable<std::optional<HttpResponse>> call_head_check(const HttpHeadCheck& check, HttpRequest head);

// Serves one accepted connection in its own task, on the socket's executor (a strand).
void start_plain_connection(const std::shared_ptr<ServerCore>& core, boost::asio::ip::tcp::socket socket);
void start_tls_connection(const std::shared_ptr<ServerCore>& core, boost::asio::ip::tcp::socket socket);

}  // namespace wexo::net::detail
