#pragma once
// The deployment routes of one App (/v1/apps/{slug}/deployments): the list, the creation of
// non-primary deployments, their settings and their deletion; and the operations on one deployment
// that move gateways or releases: promotion, release activation and gateway assignment. A deployment
// is named by its normalized name; the App's slug is used as given. Connected gateways of a changed
// deployment are told once the change is stored.

#include <cstdint>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/project_models.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using DeploymentAppSlug = router::Param<"slug">;
using DeploymentName = router::Param<"deployment">;
using ReleaseVersionParam = router::Param<"version", std::int64_t>;
using AssignedGatewayId = router::Param<"gateway_id">;

// {"deployment": view} of the row, its gateways and apply states read now.
asio::awaitable<Result<OrderedJson, ApiError>> deployment_answer(const AppState& state, db::RuntimeDeploymentRow row);

// GET: {"deployments":[...]}, the primary first, then oldest first (project:read).
asio::awaitable<Result<OrderedJson, ApiError>> list_runtime_deployments(const AppState& state,
                                                                        const net::HttpHeaders& headers,
                                                                        DeploymentAppSlug slug);
// POST: 201 {"deployment":...} of a new non-primary deployment (project:write). Sync on, trace mode
// "summary" and remote invocation off unless given.
asio::awaitable<Result<router::WithStatus<OrderedJson>, ApiError>> create_runtime_deployment(
    const AppState& state, const net::HttpHeaders& headers, DeploymentAppSlug slug,
    router::JsonBody<CreateRuntimeDeployment> body);
// PATCH: {"deployment":...} with the given settings (`updatedAt` moves even for {}); the
// deployment's connected gateways are told (project:write).
asio::awaitable<Result<OrderedJson, ApiError>> update_runtime_deployment(
    const AppState& state, const net::HttpHeaders& headers, DeploymentAppSlug slug, DeploymentName deployment,
    router::JsonBody<UpdateRuntimeDeployment> body);
// DELETE: 204; Conflict "the primary runtime deployment cannot be deleted" for the primary one. The
// gateways it had are each told of the deleted id (project:write).
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_runtime_deployment(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               DeploymentAppSlug slug,
                                                                               DeploymentName deployment);

}  // namespace wexo::server::api
