#include "server/api/runtime_release_bootstrap.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/reader.hpp"
#include "runtime/manifest/encoding.hpp"
#include "runtime/manifest/release.hpp"
#include "runtime/manifest/validation.hpp"
#include "server/api/deployment_views.hpp"
#include "server/api/gateway_enrollment.hpp"
#include "server/api/models/list_rules.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/release_rows.hpp"
#include "server/error/mapping_steps.hpp"

namespace wexo::server::api {

namespace {

constexpr std::string_view kGuestOwnerPrefix = "guest:";

// Whether the gateway's owner may act for the App: the App's owner, or for an App without owner no
// owner at all, the admin key's enrollment owner or the App's guest owner.
bool gateway_owner_serves_app(const std::optional<std::string>& gateway_owner, const db::ProjectRecord& app) {
  if (app.owner_user_id) return gateway_owner == app.owner_user_id;
  return !gateway_owner || *gateway_owner == kDeploymentAdminOwner ||
         *gateway_owner == std::string(kGuestOwnerPrefix) + app.id.to_string();
}

// The deployment of `deployment_id` when it is the caller's to bootstrap; Forbidden otherwise, the
// same answer for every reason.
asio::awaitable<Result<db::RuntimeDeploymentRow, ApiError>> bootstrappable_deployment(const AppState& state,
                                                                                      const std::string& gateway_id,
                                                                                      const Uuid& deployment_id) {
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments,
              co_await state.database.deployments_for_gateway(gateway_id));
  const db::RuntimeDeploymentRow* deployment = find_deployment_by_id(deployments, deployment_id);
  if (deployment == nullptr || !deployment->config_sync_enabled) co_return unexpected(ApiError::forbidden());
  co_return *deployment;
}

Json release_reply(const db::RuntimeReleaseRow& release) {
  Json out = Json::object();
  out["release"] = runtime_release_json(release);
  return out;
}

// Makes the release active on the deployment and tells the deployment's gateways.
asio::awaitable<Result<void, ApiError>> activate(const AppState& state, const db::ProjectRecord& app,
                                                 const db::RuntimeDeploymentRow& deployment, std::int64_t version) {
  auto activating = state.database.set_active_release_version(app.id, deployment.name, version);
  WEXO_CO_TRY(db::RuntimeDeploymentRow updated, co_await std::move(activating));
  const std::vector<db::RuntimeDeploymentRow> changed{std::move(updated)};
  co_return co_await notify_deployment_gateways(state, changed);
}

}  // namespace

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> bootstrap_gateway_runtime_release(
    const AppState& state, const net::HttpHeaders& headers, router::JsonBody<BootstrapGatewayRuntimeRelease> body) {
  auto authenticating = auth::authenticate_gateway_credential(state, headers);
  WEXO_CO_TRY(const std::string gateway_id, co_await std::move(authenticating));
  auto finding = bootstrappable_deployment(state, gateway_id, body->deploymentId);
  WEXO_CO_TRY(const db::RuntimeDeploymentRow deployment, co_await std::move(finding));
  WEXO_CO_TRY(const db::ProjectRecord app, co_await state.database.get_project(deployment.project_id));
  // Being placed on the deployment is not enough: the gateway must also be the App owner's.
  auto authorizing = state.database.get_gateway_authorization(gateway_id);
  WEXO_CO_TRY(const db::GatewayAuthorizationRow authorization, co_await std::move(authorizing));
  if (!gateway_owner_serves_app(authorization.owner_user_id, app)) co_return unexpected(ApiError::forbidden());

  WEXO_CO_TRY(runtime::RuntimeManifest manifest, project_settings_manifest(body->settings));
  WEXO_CO_CHECK(release_error_to_invalid(runtime::validate_runtime_manifest(manifest)));
  if (manifest.project_id != app.slug) {
    co_return unexpected(ApiError::invalid("project settings projectId must match the project slug"));
  }
  WEXO_CO_TRY(const std::string content_hash, release_error_to_invalid(manifest.content_hash()));

  WEXO_CO_TRY(const std::vector<db::RuntimeReleaseRow> releases, co_await state.database.list_runtime_releases(app.id));
  const auto same = std::find_if(releases.begin(), releases.end(), [&](const db::RuntimeReleaseRow& release) {
    return release.content_hash == content_hash;
  });
  if (same != releases.end()) {
    if (deployment.active_release_version == same->version)
      co_return router::WithStatus<Json>{200, release_reply(*same)};
    if (deployment.active_release_version) {
      co_return unexpected(ApiError::conflict("the deployment already uses another runtime release"));
    }
    WEXO_CO_CHECK(co_await activate(state, app, deployment, same->version));
    co_return router::WithStatus<Json>{200, release_reply(*same)};
  }
  if (!releases.empty() || deployment.active_release_version) {
    co_return unexpected(ApiError::conflict("only an empty deployment can import its first runtime release"));
  }

  WEXO_CO_TRY(runtime::RuntimeRelease release, release_error_to_invalid(runtime::RuntimeRelease::create(1, manifest)));
  auto encoded = runtime::encode_runtime_manifest(release.manifest);
  if (!encoded) co_return unexpected(ApiError::internal());
  WEXO_CO_TRY(Json stored_manifest, json_result_or_internal(json::read_json(*encoded)));
  auto inserting = state.database.insert_runtime_release(Uuid::new_v4(), app.id, 1, std::move(release.content_hash),
                                                         std::move(stored_manifest), gateway_id);
  WEXO_CO_TRY(const db::RuntimeReleaseRow inserted, co_await std::move(inserting));
  WEXO_CO_CHECK(co_await activate(state, app, deployment, inserted.version));
  co_return router::WithStatus<Json>{201, release_reply(inserted)};
}

}  // namespace wexo::server::api
