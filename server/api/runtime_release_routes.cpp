#include "server/api/runtime_release_routes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/codec.hpp"
#include "runtime/manifest/release.hpp"
#include "runtime/manifest/validation.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/api/release_version.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/release_rows.hpp"
#include "server/error/mapping_steps.hpp"

namespace wexo::server::api {

asio::awaitable<Result<Json, ApiError>> list_runtime_releases(const AppState& state, const net::HttpHeaders& headers,
                                                              DeploymentAppSlug slug) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  auto listing = state.database.list_runtime_releases(app.id);
  WEXO_CO_TRY(const std::vector<db::RuntimeReleaseRow> rows, co_await std::move(listing));
  Json out = Json::object();
  out["releases"] = Json::array();
  for (const db::RuntimeReleaseRow& row : rows) out["releases"].push_back(runtime_release_json(row));
  co_return out;
}

asio::awaitable<Result<Json, ApiError>> get_runtime_release(const AppState& state, const net::HttpHeaders& headers,
                                                            DeploymentAppSlug slug, ReleaseVersionParam version) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  auto reading = state.database.get_runtime_release(app.id, *version);
  WEXO_CO_TRY(const db::RuntimeReleaseRow row, co_await std::move(reading));
  Json out = Json::object();
  out["release"] = runtime_release_json(row);
  co_return out;
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> publish_runtime_release(const AppState& state,
                                                                                    const net::HttpHeaders& headers,
                                                                                    DeploymentAppSlug slug,
                                                                                    router::JsonBody<Json> body) {
  // A request without any credential is refused before the App is looked up, so slugs cannot be probed.
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_project_operator(app.owner_user_id, state.deployment_authority, headers,
                                             auth::DeploymentOperation::project_write));
  std::optional<std::string> publisher;
  if (caller.claims) publisher = caller.claims->subject;

  WEXO_CO_TRY(runtime::RuntimeManifest manifest, project_settings_manifest(body.value));
  WEXO_CO_CHECK(release_error_to_invalid(runtime::validate_runtime_manifest(manifest)));
  if (manifest.project_id != app.slug) {
    co_return unexpected(ApiError::invalid("project settings projectId must match the project slug"));
  }
  auto listing = state.database.list_runtime_releases(app.id);
  WEXO_CO_TRY(const std::vector<db::RuntimeReleaseRow> releases, co_await std::move(listing));
  WEXO_CO_TRY(const std::string content_hash, release_error_to_invalid(manifest.content_hash()));
  for (const db::RuntimeReleaseRow& release : releases) {
    if (release.content_hash != content_hash) continue;
    Json out = Json::object();
    out["release"] = runtime_release_json(release);
    co_return router::WithStatus<Json>{200, std::move(out)};
  }
  WEXO_CO_TRY(const std::int64_t version, next_release_version(releases));
  WEXO_CO_TRY(runtime::RuntimeRelease release, release_error_to_invalid(runtime::RuntimeRelease::create(
                                                   static_cast<std::uint64_t>(version), std::move(manifest))));
  Json manifest_json = json::to_value(release.manifest);
  auto inserting = state.database.insert_runtime_release(
      Uuid::new_v4(), app.id, version, std::move(release.content_hash), std::move(manifest_json), std::move(publisher));
  WEXO_CO_TRY(const db::RuntimeReleaseRow row, co_await std::move(inserting));
  Json out = Json::object();
  out["release"] = runtime_release_json(row);
  co_return router::WithStatus<Json>{201, std::move(out)};
}

}  // namespace wexo::server::api
