#pragma once
// A caller's WebSocket to an App's runtime, relayed to the runtime extension once both are open.
// From the caller only JSON-RPC requests for methods the extension declares go on (re-written
// compactly, keys in order; the method as it was written); every other text is answered here with
// a JSON-RPC error and goes nowhere. What the extension sends reaches the caller unchanged. Pings
// of either side are answered by the sockets themselves.
//
//   return net::accept_websocket([relay](net::WebSocket client) {
//     return proxy_runtime_extension_socket(std::move(client), relay);
//   });
//
// Both sockets keep the WebSocket layer's limits (64 MiB per message, 16 MiB per frame). Either
// side's close, failure or end, a failed send, or a binary message from the caller ends the relay:
// both sides get a close without status. A quiet relay stays open for as long as both sides keep
// it; a lapsed caller credential closes both sides with 1008. Nothing is logged.

#include "common/async/awaitable.hpp"
#include "common/net/websocket.hpp"
#include "gateway/runtime_extension/runtime_extension.hpp"
#include "server/websocket/socket_credential_watch.hpp"

namespace wexo::server::runtime_extensions {

struct RuntimeSocketRelay {
  net::WebSocket upstream;              // open toward the extension; pings reported
  gateway::RuntimeExtension extension;  // its manifest's rpcMethods decide what goes on
  SocketCredentialWatch credential;
};

asio::awaitable<void> proxy_runtime_extension_socket(net::WebSocket client, RuntimeSocketRelay relay);

}  // namespace wexo::server::runtime_extensions
