#pragma once
// The Server's listener: binds the listen address, serves the router (plain HTTP, or HTTPS when
// the settings carry generated TLS files) and, once the shutdown signal completes, stops accepting
// and drains: plain without a time limit, TLS at most the 5 s grace, then the rest is closed.

#include <functional>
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
};

// Logs "wexo server listening" (plain) or "wexo server listening with TLS" on `wexo_server` with
// addr=<address> once ready. The result is success, or one of: "could not bind <address>: <system
// text>", "http server failed: <text>", "server TLS certificate could not be loaded: <reason>",
// "HTTPS server failed: <text>" (a TLS bind failure included, after the log line), "HTTPS server
// failed during shutdown: <text>".
asio::awaitable<Result<void, std::string>> serve_server(AppState state, SocketAddress address,
                                                        asio::awaitable<void> shutdown_signal,
                                                        ListenerOptions options = {});

}  // namespace wexo::server
