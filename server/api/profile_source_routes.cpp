/*
 * Answers a source sync request: the guard turns the slug into the App's record, the sync stores a
 * new version, and the reply joins that version's view with the profile. Each step runs only when
 * the one before it succeeded, so a refused caller never starts a sync.
 */
#include "server/api/profile_source_routes.hpp"

#include <utility>

#include "server/api/models/profile_views.hpp"
#include "server/api/profiles/openclaw_source_sync.hpp"
#include "server/api/profiles/profile_documents.hpp"
#include "server/auth/operator_guards.hpp"

namespace wexo::server::api {

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> sync_app_profile_source(
    const AppState& state, const net::HttpHeaders& headers, ProfileAppSlug slug, ProfileId id,
    router::JsonBody<SyncProfileSource> body) {
  auto guarding = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(guarding));
  auto syncing = sync_openclaw_profile_source(state, app.slug, app.id, *id, std::move(body.value));
  WEXO_CO_TRY(db::ProfileVersionRow stored, co_await std::move(syncing));
  // The version is already stored here, so an error from this read or from the view does not take
  // it back.
  auto reading = state.database.get_profile(*id);
  WEXO_CO_TRY(const db::AgentProfileRow profile, co_await std::move(reading));
  auto viewing = profile_version_view(state.database, std::move(stored));
  WEXO_CO_TRY(Json view, co_await std::move(viewing));

  Json answer = Json::object();
  answer["profile"] = agent_profile_json(profile);
  answer["version"] = std::move(view);
  co_return router::WithStatus<Json>{201, std::move(answer)};
}

}  // namespace wexo::server::api
