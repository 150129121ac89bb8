#pragma once
// Runtime distributions of an App: the named channels through which gateways register for one of its
// deployments (every App starts with "App registration", whose public id is the App id).
//
//   GET  /v1/apps/{slug}/runtime-distributions                     {"distributions":[...]} newest first
//   POST /v1/apps/{slug}/runtime-distributions {"name","deployment"?,"maxGateways"?}
//                                                                   201 {"distribution":{...}}
//   POST /v1/apps/{slug}/runtime-distributions/{distribution_id}/revoke   200 {"distribution":{...}}
//
// A distribution's public id ("wexo_di_" and 64 hex digits) admits gateways into its deployment,
// up to maxGateways of them, until it is revoked; earlier registrations stay.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/project_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using DistributionAppSlug = router::Param<"slug">;

// Project read access on the App (Unauthorized before any lookup without a token), then every
// distribution of the App, active and revoked.
asio::awaitable<Result<Json, ApiError>> list_project_runtime_distributions(const AppState& state,
                                                                           const net::HttpHeaders& headers,
                                                                           DistributionAppSlug slug);

// Project write access (as for the list); the name trimmed, 1 to 128 characters without control
// characters, else Invalid "runtime distribution name must contain between 1 and 128 characters";
// maxGateways 1 to 100000 (1000 when absent), else Invalid "maxGateways must be between 1 and 100000";
// the named deployment (normalize_slug; NotFound) or the primary one (NotFound without one).
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_runtime_distribution(
    const AppState& state, const net::HttpHeaders& headers, DistributionAppSlug slug,
    router::JsonBody<CreateRuntimeDistribution> body);

// Project write access; the App's distribution (NotFound for another App's) revoked, its first
// revokedAt kept.
asio::awaitable<Result<Json, ApiError>> revoke_runtime_distribution(
    const AppState& state, const net::HttpHeaders& headers, DistributionAppSlug slug,
    router::Param<"distribution_id", Uuid> distribution_id);

}  // namespace wexo::server::api
