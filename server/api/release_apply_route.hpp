#pragma once
// POST /v1/agent-gateway/runtime-releases/applied {"deploymentId","releaseVersion","contentHash"}:
// a gateway, with its device token, acknowledges that it applied its deployment's active release.
// 200 {"applied":true}; the deployment's apply state for the gateway holds the last acknowledgement.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// The body first (strict), then the device token; Forbidden unless the gateway serves the
// deployment; Conflict "the deployment release changed before this apply acknowledgement" unless
// the version is the deployment's active one; NotFound for a missing release; Conflict "the applied
// release content hash does not match Wexo Server" unless the hash is the stored one byte for byte.
asio::awaitable<Result<Json, ApiError>> report_runtime_release_applied(
    const AppState& state, const net::HttpHeaders& headers, router::JsonBody<ReportRuntimeReleaseApplied> body);

}  // namespace wexo::server::api
