#include "server/api/gateway_runtime_routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include "server/api/models/list_rules.hpp"
#include "server/api/models/view_values.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/release_rows.hpp"

namespace wexo::server::api {

namespace {

Json deployment_policies_json(const db::RuntimeDeploymentRow& deployment) {
  Json out = Json::object();
  out["configSync"] = deployment.config_sync_enabled;
  out["remoteInvocation"] = deployment.remote_invocation_enabled;
  out["traceMode"] = deployment.trace_mode;
  return out;
}

Json published_release_json(const db::RuntimeReleaseRow& release) {
  Json out = Json::object();
  out["contentHash"] = release.content_hash;
  out["manifest"] = release.manifest;
  out["version"] = json::json_integer(release.version);
  return out;
}

Json deployment_configuration_json(const db::RuntimeDeploymentRow& deployment, const db::ProjectRecord& app,
                                   const std::optional<db::RuntimeReleaseRow>& release) {
  Json out = Json::object();
  out["appId"] = app.app_id;
  out["bindingIds"] = uuid_array_json(app.binding_ids);
  out["deployment"] = deployment.name;
  out["deploymentId"] = uuid_json(deployment.id);
  out["isPrimary"] = deployment.is_primary;
  out["policies"] = deployment_policies_json(deployment);
  out["projectClaimed"] = app.owner_user_id.has_value();
  out["projectId"] = uuid_json(app.id);
  out["projectName"] = app.name;
  out["projectSlug"] = app.slug;
  out["release"] = release ? published_release_json(*release) : Json(nullptr);
  return out;
}

Json deployment_agents_json(const db::RuntimeDeploymentRow& deployment, const db::ProjectRecord& app,
                            const std::vector<db::ActiveProfileSummary>& profiles) {
  Json agents = Json::array();
  for (const db::ActiveProfileSummary& profile : profiles) agents.push_back(runtime_project_agent_json(profile));
  Json out = Json::object();
  out["agents"] = std::move(agents);
  out["deployment"] = deployment.name;
  out["deploymentId"] = uuid_json(deployment.id);
  out["isPrimary"] = deployment.is_primary;
  out["projectId"] = uuid_json(app.id);
  out["projectName"] = app.name;
  out["projectSlug"] = app.slug;
  return out;
}

Json gateway_reply(std::string gateway_id, Json deployments) {
  Json out = Json::object();
  out["deployments"] = std::move(deployments);
  out["gatewayId"] = std::move(gateway_id);
  return out;
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> get_gateway_runtime_configuration(const AppState& state,
                                                                          const net::HttpHeaders& headers) {
  auto authenticating = auth::authenticate_gateway_credential(state, headers);
  WEXO_CO_TRY(std::string gateway_id, co_await std::move(authenticating));
  auto listing = state.database.deployments_for_gateway(gateway_id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments, co_await std::move(listing));
  Json views = Json::array();
  for (const db::RuntimeDeploymentRow& deployment : deployments) {
    WEXO_CO_TRY(const db::ProjectRecord app, co_await state.database.get_project(deployment.project_id));
    std::optional<db::RuntimeReleaseRow> release;
    if (deployment.config_sync_enabled && deployment.active_release_version) {
      auto reading = state.database.get_runtime_release(deployment.project_id, *deployment.active_release_version);
      WEXO_CO_TRY(db::RuntimeReleaseRow row, co_await std::move(reading));
      release = std::move(row);
    }
    views.push_back(deployment_configuration_json(deployment, app, release));
  }
  co_return gateway_reply(std::move(gateway_id), std::move(views));
}

asio::awaitable<Result<Json, ApiError>> get_gateway_runtime_agents(const AppState& state,
                                                                   const net::HttpHeaders& headers) {
  auto authenticating = auth::authenticate_gateway_credential(state, headers);
  WEXO_CO_TRY(std::string gateway_id, co_await std::move(authenticating));
  auto listing = state.database.deployments_for_gateway(gateway_id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments, co_await std::move(listing));
  Json views = Json::array();
  const std::optional<std::vector<Uuid>> every_profile;
  for (const db::RuntimeDeploymentRow& deployment : deployments) {
    WEXO_CO_TRY(const db::ProjectRecord app, co_await state.database.get_project(deployment.project_id));
    auto reading = state.database.list_profiles_with_active_version(app.id, every_profile);
    WEXO_CO_TRY(const std::vector<db::ActiveProfileSummary> profiles, co_await std::move(reading));
    views.push_back(deployment_agents_json(deployment, app, profiles));
  }
  co_return gateway_reply(std::move(gateway_id), std::move(views));
}

}  // namespace wexo::server::api
