#pragma once
// Runtime distributions of an App: the named channels through which gateways register for one of its
// deployments (every App starts with "App registration", whose public id is the App id).
//
//   GET /v1/apps/{slug}/runtime-distributions   {"distributions":[...]} newest first

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using DistributionAppSlug = router::Param<"slug">;

// Project read access on the App (Unauthorized before any lookup without a token), then every
// distribution of the App, active and revoked.
asio::awaitable<Result<Json, ApiError>> list_project_runtime_distributions(const AppState& state,
                                                                          const net::HttpHeaders& headers,
                                                                          DistributionAppSlug slug);

}  // namespace wexo::server::api
