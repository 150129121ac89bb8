#pragma once
// POST /v1/auth/exchange: trades an access token of the deployment's access-token authority
// ("Authorization: Bearer <access token>") for a deployment credential of this Server, valid 300 s:
//   200 {"credential":"wexo-dc1.<payload>.<signature>","expiresAt":<ms>}
// The credential carries every operation the authority granted; nothing is stored.

#include "common/async/awaitable.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// Unauthorized without a "Bearer " token; Forbidden without an authority (nothing is sent), for a
// grant without project:read or project:write, and for a subject that names one of the system's own
// owners ("deployment-admin", "guest:..."); the authority's refusals as it reports them (401, 403,
// 503 "deployment authority is temporarily unavailable").
asio::awaitable<Result<JsonResponse, ApiError>> exchange_access_token(const AppState& state,
                                                                      const net::HttpHeaders& headers);

}  // namespace wexo::server::api
