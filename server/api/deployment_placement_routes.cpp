#include "server/api/deployment_placement_routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include "server/api/deployment_views.hpp"
#include "server/api/slug.hpp"
#include "server/auth/gateway_authorization.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"

namespace wexo::server::api {

namespace {

struct GatewayPlacement {
  db::ProjectRecord app;
  db::RuntimeDeploymentRow deployment;
};

// What assigning a gateway to a deployment and removing it share: the App, an operator allowed to
// change it, the deployment by name, and a gateway the caller may place.
asio::awaitable<Result<GatewayPlacement, ApiError>> find_gateway_placement(const AppState& state,
                                                                           const net::HttpHeaders& headers,
                                                                           DeploymentAppSlug slug,
                                                                           DeploymentName deployment,
                                                                           const AssignedGatewayId& gateway_id) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_operator(state, headers, auth::DeploymentOperation::project_write));
  WEXO_CO_TRY(std::string name, normalize_slug(*deployment));
  auto finding = state.database.get_deployment_by_name(app.id, std::move(name));
  WEXO_CO_TRY(const db::RuntimeDeploymentRow target, co_await std::move(finding));
  const std::optional<std::string> owner = auth::owner_of(caller);
  auto checking = auth::require_active_gateway_authorization(state.database, owner, *gateway_id);
  WEXO_CO_CHECK(co_await std::move(checking));
  co_return GatewayPlacement{app, target};
}

}  // namespace

asio::awaitable<Result<OrderedJson, ApiError>> promote_runtime_deployment(const AppState& state,
                                                                          const net::HttpHeaders& headers,
                                                                          DeploymentAppSlug slug,
                                                                          DeploymentName deployment) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_TRY(std::string name, normalize_slug(*deployment));
  // Every deployment of the App before the change: their gateways are the ones told.
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments,
              co_await state.database.list_deployments(app.id));
  auto promoting = state.database.promote_deployment(app.id, std::move(name));
  WEXO_CO_TRY(db::RuntimeDeploymentRow promoted, co_await std::move(promoting));
  WEXO_CO_CHECK(co_await notify_deployment_gateways(state, deployments));
  auto answering = deployment_answer(state, std::move(promoted));
  co_return co_await std::move(answering);
}

asio::awaitable<Result<OrderedJson, ApiError>> activate_deployment_release(const AppState& state,
                                                                           const net::HttpHeaders& headers,
                                                                           DeploymentAppSlug slug,
                                                                           DeploymentName deployment,
                                                                           ReleaseVersionParam version) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_TRY(std::string name, normalize_slug(*deployment));
  auto activating = state.database.set_active_release_version(app.id, std::move(name), *version);
  WEXO_CO_TRY(db::RuntimeDeploymentRow row, co_await std::move(activating));
  const std::vector<db::RuntimeDeploymentRow> changed{row};
  WEXO_CO_CHECK(co_await notify_deployment_gateways(state, changed));
  auto answering = deployment_answer(state, std::move(row));
  co_return co_await std::move(answering);
}

asio::awaitable<Result<Json, ApiError>> assign_gateway_to_deployment(const AppState& state,
                                                                     const net::HttpHeaders& headers,
                                                                     DeploymentAppSlug slug, DeploymentName deployment,
                                                                     AssignedGatewayId gateway_id) {
  auto placing = find_gateway_placement(state, headers, std::move(slug), std::move(deployment), gateway_id);
  WEXO_CO_TRY(const GatewayPlacement placement, co_await std::move(placing));
  const db::ProjectRecord& app = placement.app;
  const db::RuntimeDeploymentRow& target = placement.deployment;
  auto assigning = state.database.assign_deployment_gateway(app.id, target.id, *gateway_id);
  WEXO_CO_CHECK(co_await std::move(assigning));
  // The gateway learns of its new deployment now rather than at its next reconnection.
  const std::vector<db::RuntimeDeploymentRow> changed{target};
  WEXO_CO_CHECK(co_await notify_deployment_gateways(state, changed));
  Json out = Json::object();
  out["assigned"] = true;
  out["gatewayId"] = *gateway_id;
  co_return out;
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_deployment_gateway(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               DeploymentAppSlug slug,
                                                                               DeploymentName deployment,
                                                                               AssignedGatewayId gateway_id) {
  auto placing = find_gateway_placement(state, headers, std::move(slug), std::move(deployment), gateway_id);
  WEXO_CO_TRY(const GatewayPlacement placement, co_await std::move(placing));
  const db::ProjectRecord& app = placement.app;
  const db::RuntimeDeploymentRow& target = placement.deployment;
  auto removing = state.database.remove_deployment_gateway(target.id, app.id, *gateway_id);
  WEXO_CO_TRY(const std::int64_t removed, co_await std::move(removing));
  if (removed == 0) co_return unexpected(ApiError::not_found());
  co_return router::no_content();
}

}  // namespace wexo::server::api
