#pragma once
// POST /v1/agent-gateways/{gateway_id}/revoke: ends a gateway's right to connect. Its authorization
// turns "revoked" (its previous token forgotten), and a live session is closed through the relay
// registry: its relays fail at once and it writes the CREDENTIAL_REVOKED "gateway.error" itself
// before it ends. 200 {"agentGatewayAuthorization":{...}}.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// The trimmed id checked as an "agent gateway id" (before any credential is read); deployment:write;
// the authorization (NotFound); a user must own it (Forbidden, also when it has no owner). A second
// revocation keeps the first revokedAt.
asio::awaitable<Result<Json, ApiError>> revoke_gateway(const AppState& state, const net::HttpHeaders& headers,
                                                       router::Param<"gateway_id"> gateway_id);

}  // namespace wexo::server::api
