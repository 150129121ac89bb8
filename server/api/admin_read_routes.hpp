#pragma once
// The administrator's global read routes: the recent gateway sessions, the agents they advertised,
// the admin key check and the App ownership list. Each admits the admin key alone: a deployment
// credential, whatever it grants, is Forbidden.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// GET /v1/agent-gateways: {"agentGateways":[...]}, the 200 most recently connected sessions of every
// gateway, newest first, of any status.
asio::awaitable<Result<Json, ApiError>> list_agent_gateways(const AppState& state, const net::HttpHeaders& headers);

// GET /v1/agents: {"agents":[...]}, the agents those sessions advertised, one per gateway, provider
// key and agent id, the newest session's entry kept.
asio::awaitable<Result<Json, ApiError>> list_gateway_agents(const AppState& state, const net::HttpHeaders& headers);

// GET /v1/admin/verify: {"valid":true} for the admin key; reads nothing.
asio::awaitable<Result<Json, ApiError>> verify_admin(const AppState& state, const net::HttpHeaders& headers);

// GET /v1/admin/app-ownership: {"apps":[...]}, every App with its owner, oldest first.
asio::awaitable<Result<Json, ApiError>> list_app_ownership(const AppState& state, const net::HttpHeaders& headers);

}  // namespace wexo::server::api
