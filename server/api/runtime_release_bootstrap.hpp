#pragma once
// An Agent Gateway's offer of its own runtime manifest as the first runtime release of the App whose
// deployment it serves, or as the release that deployment should use when the App already holds one
// with the same content hash.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// POST /v1/agent-gateway/runtime-releases/bootstrap: {"release":...}.
//   201  the App had no release and the deployment none active: release 1 stored, made active
//   200  the App's release with the offered manifest's hash, now (or already) active on the deployment
// The deployment must be assigned to the calling gateway, take part in config sync, and the gateway
// must belong to the App's owner (for an App without owner: to nobody, or to the App's guest owner);
// otherwise Forbidden, before the offer is looked at. A manifest whose hash matches no release is
// Conflict once the App or the deployment has a release. An activation tells the deployment's
// connected gateways that their configuration changed.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> bootstrap_gateway_runtime_release(
    const AppState& state, const net::HttpHeaders& headers, router::JsonBody<BootstrapGatewayRuntimeRelease> body);

}  // namespace wexo::server::api
