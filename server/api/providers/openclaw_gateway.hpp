#pragma once
// The Server's way to an App's OpenClaw Gateway over its WebSocket RPC: the provider connection
// names the gateway and its token, and each (App, provider key) pair signs with a device identity
// of its own, kept under the Server's home folder.
//
//   WEXO_CO_TRY(auto client, co_await connect_openclaw_gateway(state, slug, "openclaw"));
//   ... client.list_agent_files(agent) ...; (void)co_await client.close();

#include <string>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "gateway/openclaw/rpc_client.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// Resolves the connection (its errors unchanged); a type other than "openclaw" exactly is Invalid
// "provider {key} is not an OpenClaw connection"; a base URL the local address rule refuses is
// Invalid with its text; a device identity or connection failure is Provider with its text.
asio::awaitable<Result<openclaw::OpenClawRpcClient, ApiError>> connect_openclaw_gateway(
    const AppState& state, std::string slug, std::string provider_key,
    async::Clock& clock = async::SystemClock::instance());

}  // namespace wexo::server::api
