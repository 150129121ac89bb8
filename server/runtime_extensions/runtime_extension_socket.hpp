#pragma once
// The Server's own WebSocket to a runtime extension, opened for one relayed caller socket: the
// extension's WebSocket address (the ws/wss form of its JSON-RPC address) with its credential and
// the App's identity in headers, and nothing of the caller's request.
//
//   RuntimeCallContext who{project.id, project.slug, release_ref, request_id};
//   auto connecting = connect_runtime_extension_socket(extension, who, state.config->request_timeout);
//   auto upstream = co_await std::move(connecting);   // a WebSocket, or the text the log shows

#include <chrono>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/net/websocket.hpp"
#include "common/result.hpp"
#include "gateway/runtime_extension/runtime_extension.hpp"
#include "server/runtime_extensions/runtime_extension_call.hpp"

namespace wexo::server::runtime_extensions {

// In order, the first failure winning: the address's own text; "runtime extension credential is
// invalid" or "runtime extension <header> header is invalid" for a value holding a control
// character other than tab; "runtime extension WebSocket connection failed: <reason>" when
// resolving, connecting, TLS or the handshake fail or, together, take longer than `timeout`. A wss
// address is verified against the trusted roots and its host name. The socket reports pings.
asio::awaitable<Result<net::WebSocket, std::string>> connect_runtime_extension_socket(
    const gateway::RuntimeExtension& extension, const RuntimeCallContext& context, std::chrono::milliseconds timeout,
    async::Clock* clock = nullptr);

}  // namespace wexo::server::runtime_extensions
