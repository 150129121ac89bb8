#pragma once
// The operator's decision on a gateway machine's pending pairing request. The machine learns it the
// next time its session looks at the pairing.
//
//   POST /v1/agent-gateway-pairings/{id}/approve   200 {"pairing":{... "status":"approved" ...}}
//   POST /v1/agent-gateway-pairings/{id}/reject    200 {"pairing":{... "status":"rejected" ...}}

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using PairingIdParam = router::Param<"id", Uuid>;

// project:write; the request (NotFound); a user may not decide for a machine whose authorization
// another user owns (Forbidden, whatever the request's state). The approved request's owner: for
// the admin key the machine authorization's owner (none without one), for a user the user. Conflict
// "Gateway pairing request is no longer pending" once decided, consumed or expired.
asio::awaitable<Result<Json, ApiError>> approve_pairing_request(const AppState& state, PairingIdParam id,
                                                                const net::HttpHeaders& headers);
// The same checks; the rejected request keeps no owner.
asio::awaitable<Result<Json, ApiError>> reject_pairing_request(const AppState& state, PairingIdParam id,
                                                               const net::HttpHeaders& headers);

}  // namespace wexo::server::api
