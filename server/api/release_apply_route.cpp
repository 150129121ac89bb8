#include "server/api/release_apply_route.hpp"

#include <string>
#include <vector>

#include "server/auth/gateway_credential.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/release_rows.hpp"

namespace wexo::server::api {

asio::awaitable<Result<Json, ApiError>> report_runtime_release_applied(
    const AppState& state, const net::HttpHeaders& headers, router::JsonBody<ReportRuntimeReleaseApplied> body) {
  auto authenticating = auth::authenticate_gateway_credential(state, headers);
  WEXO_CO_TRY(const std::string gateway_id, co_await std::move(authenticating));
  auto listing = state.database.deployments_for_gateway(gateway_id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments, co_await std::move(listing));
  const db::RuntimeDeploymentRow* deployment = nullptr;
  for (const db::RuntimeDeploymentRow& candidate : deployments) {
    if (candidate.id == body->deploymentId) deployment = &candidate;
  }
  if (!deployment) co_return unexpected(ApiError::forbidden());
  if (!deployment->active_release_version || *deployment->active_release_version != body->releaseVersion) {
    co_return unexpected(ApiError::conflict("the deployment release changed before this apply acknowledgement"));
  }
  auto loading = state.database.get_runtime_release(deployment->project_id, body->releaseVersion);
  WEXO_CO_TRY(const db::RuntimeReleaseRow release, co_await std::move(loading));
  if (release.content_hash != body->contentHash) {
    co_return unexpected(ApiError::conflict("the applied release content hash does not match Wexo Server"));
  }
  auto recording =
      state.database.record_deployment_apply_state(deployment->id, gateway_id, body->releaseVersion, body->contentHash);
  WEXO_CO_CHECK(co_await std::move(recording));
  Json out = Json::object();
  out["applied"] = true;
  co_return out;
}

}  // namespace wexo::server::api
