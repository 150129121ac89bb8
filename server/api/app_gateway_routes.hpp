#pragma once
// The App's own views of its Agent Gateways: the sessions of the gateways that serve it and the
// agents they advertised. Both read the recorded sessions only (never the live relay), and admit the
// admin key or the owner's credential with project:read.
//
// An App's gateways are those assigned to its deployments, or its own gateway when it has none
// (project_deployment_gateways). Only the sessions of those gateways are read, so the sessions of
// other Apps' gateways take no place in the 200 newest.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using GatewayAppSlug = router::Param<"slug">;

// GET /v1/apps/{slug}/agent-gateways: {"agentGateways":[...]}, the App's gateways' 200 most
// recently connected sessions, newest first, one entry per session.
asio::awaitable<Result<Json, ApiError>> list_app_agent_gateways(const AppState& state, const net::HttpHeaders& headers,
                                                                GatewayAppSlug slug);

// GET /v1/apps/{slug}/agents: {"agents":[...]}, the agents those sessions advertised, one per
// gateway, provider key and agent id with the newest session's entry and status; an advertised
// "providerKey" K is shown gateway-scoped, with K itself as "runtimeProviderKey".
asio::awaitable<Result<Json, ApiError>> list_app_agents(const AppState& state, const net::HttpHeaders& headers,
                                                        GatewayAppSlug slug);

}  // namespace wexo::server::api
