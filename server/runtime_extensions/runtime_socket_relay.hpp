#pragma once
// A caller's WebSocket to an App's runtime, relayed to the runtime extension once both are open.
// From the caller only JSON-RPC requests for methods the extension declares go on (re-written
// compactly, keys in order; the method as it was written); every other text is answered here with
// a JSON-RPC error and goes nowhere. What the extension sends reaches the caller unchanged. Pings
// of either side are answered by the sockets themselves.
//
//   return net::accept_websocket([relay](net::WebSocket client) {
//     return proxy_runtime_extension_socket(std::move(client), relay);
//   }, runtime_socket_options());
//
// Either side's close, failure or end, a failed send, or a binary message from the caller ends the
// relay: both sides get a close without status. So does a relay with no message either way for
// `idle_timeout`. A lapsed caller credential closes both sides with 1008. Nothing is logged.

#include <chrono>
#include <cstddef>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/net/websocket.hpp"
#include "gateway/runtime_extension/runtime_extension.hpp"
#include "server/websocket/socket_credential_watch.hpp"

namespace wexo::server::runtime_extensions {

// The caller's side: at most 4 MiB per message and per frame; pings reported so they count as activity.
inline constexpr std::size_t kRuntimeSocketMessageLimit = 4 * 1024 * 1024;
net::WebSocketOptions runtime_socket_options();

struct RuntimeSocketRelay {
  net::WebSocket upstream;            // open toward the extension; pings reported
  gateway::RuntimeExtension extension;  // its manifest's rpcMethods decide what goes on
  SocketCredentialWatch credential;
  std::chrono::milliseconds idle_timeout{30'000};
  async::Clock* clock = nullptr;  // times idle_timeout; the system clock when null
};

asio::awaitable<void> proxy_runtime_extension_socket(net::WebSocket client, RuntimeSocketRelay relay);

}  // namespace wexo::server::runtime_extensions
