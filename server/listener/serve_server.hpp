#pragma once
// The Server's listener: binds the listen address, serves the router (plain HTTP, or HTTPS when
// the settings carry generated TLS files) and, once the shutdown signal completes, stops accepting
// and drains: plain without a time limit, TLS at most the 5 s grace, then the rest is closed.

#include <functional>
#include <memory>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"
#include "server/build_router.hpp"
#include "server/state/app_state.hpp"

namespace wexo::async {
class Clock;
}

namespace wexo::server {

struct ListenerOptions {
  async::Clock* clock = nullptr;  // times the TLS grace period; the system clock when null
  // Builds the router served (tests add routes of their own to the Server's table).
  std::function<router::Router(AppState)> routes = server::build_router;
  // Told the address once the listener is bound (with the port picked for a listen port of 0) and
  // the log line is written, before anything is served.
  std::function<void(const SocketAddress& bound)> on_bound;
};

// The listener bound and not yet serving: connections wait in its backlog until serve_server_on.
class ServerListener {
 public:
  struct Bound;
  explicit ServerListener(std::shared_ptr<Bound> bound);
  // The listen address with the port bound (the port picked for a listen port of 0).
  SocketAddress address() const;

 private:
  friend asio::awaitable<Result<void, std::string>> serve_server_on(AppState, ServerListener, asio::awaitable<void>,
                                                                    ListenerOptions);
  std::shared_ptr<Bound> bound_;
};

// Logs "wexo server listening" (plain) or "wexo server listening with TLS" on `wexo_server` with
// addr=<address> once ready, the address with the port bound: a listen port of 0 binds any free
// port, and the settings the routes see then name that port (listen address, and a public API
// address written with port 0). The result is success, or one of: "could not bind <address>:
// <system text>", "http server failed: <text>", "server TLS certificate could not be loaded:
// <reason>", "HTTPS server failed: <text>" (a TLS bind failure included, after the log line),
// "HTTPS server failed during shutdown: <text>". Binds with bind_server_listener, then serves with
// serve_server_on.
asio::awaitable<Result<void, std::string>> serve_server(AppState state, SocketAddress address,
                                                        asio::awaitable<void> shutdown_signal,
                                                        ListenerOptions options = {});

// The first half of serve_server: loads the TLS files `config` names and binds `address`, with
// serve_server's errors (a TLS bind failure logged as there).
asio::awaitable<Result<ServerListener, std::string>> bind_server_listener(const ServerConfig& config,
                                                                          SocketAddress address,
                                                                          ListenerOptions options = {});

// The second half of serve_server: logs the line, tells options.on_bound and serves `listener`.
asio::awaitable<Result<void, std::string>> serve_server_on(AppState state, ServerListener listener,
                                                           asio::awaitable<void> shutdown_signal,
                                                           ListenerOptions options = {});

}  // namespace wexo::server
