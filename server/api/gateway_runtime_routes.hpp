#pragma once
// What an admitted Agent Gateway reads of the deployments it serves, with its device token as bearer
// token: their runtime configuration and their agent rosters. Both cover every deployment the
// gateway is assigned to, oldest deployment first, and answer one error for the whole request when
// any deployment fails (its App or its active release missing).

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// GET /v1/agent-gateway/runtime-config: {"gatewayId", "deployments":[...]}, each deployment with its
// App, the App's binding ids, its policies and, when config sync is on and a release is active, that
// release as stored (NotFound when the active version names no release).
asio::awaitable<Result<Json, ApiError>> get_gateway_runtime_configuration(const AppState& state,
                                                                          const net::HttpHeaders& headers);

// GET /v1/agent-gateway/runtime-agents: {"gatewayId", "deployments":[...]}, each deployment with its
// App's unarchived profiles that have an active version, by slug, whatever the deployment's policies.
asio::awaitable<Result<Json, ApiError>> get_gateway_runtime_agents(const AppState& state,
                                                                   const net::HttpHeaders& headers);

}  // namespace wexo::server::api
