#pragma once
// The two read routes of gateway pairing requests. The path is read before the guard, so a
// malformed id is answered the same with or without credentials.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// GET /v1/agent-gateway-pairings: {"pairings":[...]}, the 200 newest requests of every status; the
// admin key alone (deployment:read).
asio::awaitable<Result<Json, ApiError>> list_gateway_pairings(const AppState& state, const net::HttpHeaders& headers);

// GET /v1/agent-gateway-pairings/{id}: {"pairing":{...}}. The admin key reads any request; a
// credential granting deployment:read reads only a request recorded with its subject as owner
// (Forbidden otherwise).
asio::awaitable<Result<Json, ApiError>> get_gateway_pairing(const AppState& state, router::Param<"id", Uuid> id,
                                                            const net::HttpHeaders& headers);

}  // namespace wexo::server::api
