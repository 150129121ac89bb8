#pragma once
// The operations that move the primary flag, an active release or a gateway onto one deployment of
// an App (/v1/apps/{slug}/deployments/{deployment}/...). Each needs project:write on the App; the
// gateways concerned are told once the change is stored.

#include "server/api/deployment_routes.hpp"

namespace wexo::server::api {

// POST .../promote: {"deployment":...} of the deployment made the App's only primary one. Every
// gateway of the App's deployments gets one event naming the deployments it serves.
asio::awaitable<Result<OrderedJson, ApiError>> promote_runtime_deployment(const AppState& state,
                                                                          const net::HttpHeaders& headers,
                                                                          DeploymentAppSlug slug,
                                                                          DeploymentName deployment);
// POST .../runtime-releases/{version}/activate: {"deployment":...} with that existing release of the
// App active (NotFound for a missing release, versions below 1 included). The deployment's gateways
// are told.
asio::awaitable<Result<OrderedJson, ApiError>> activate_deployment_release(const AppState& state,
                                                                           const net::HttpHeaders& headers,
                                                                           DeploymentAppSlug slug,
                                                                           DeploymentName deployment,
                                                                           ReleaseVersionParam version);
// POST .../agent-gateways/{gateway_id}: {"assigned":true,"gatewayId":<the path value>} once the
// gateway serves the deployment (and no other deployment of the App). The gateway needs an active
// authorization, owned by the caller's subject for a credential; the deployment's gateways are told.
asio::awaitable<Result<Json, ApiError>> assign_gateway_to_deployment(const AppState& state,
                                                                     const net::HttpHeaders& headers,
                                                                     DeploymentAppSlug slug, DeploymentName deployment,
                                                                     AssignedGatewayId gateway_id);

// DELETE .../agent-gateways/{gateway_id}: 204 once the gateway no longer serves the deployment
// (NotFound when it did not). The same checks as the assignment: Unauthorized before any lookup
// without a token, then the App, the caller, the deployment and the gateway's active authorization
// (owned by the caller's subject for a credential). The gateway's session, authorization and apply
// state stay; the App's own gateway follows its primary deployment.
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_deployment_gateway(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               DeploymentAppSlug slug,
                                                                               DeploymentName deployment,
                                                                               AssignedGatewayId gateway_id);

}  // namespace wexo::server::api
