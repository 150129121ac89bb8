/*
 * Serves the two writes on a profile's versions: storing a new one and archiving an old one. Both
 * authorize the caller on the App behind the slug, then look the profile up under that App's id,
 * and only afterwards pass the bare profile id to the version queries. That order is what ties a
 * version to the App. The first error ends either request, and success answers with the view built
 * from the version's row.
 */
#include "server/api/profiles/profile_version_routes.hpp"

#include <optional>
#include <string>
#include <utility>

#include "server/api/profiles/profile_creation.hpp"
#include "server/api/profiles/profile_documents.hpp"
#include "server/api/profiles/profile_draft_validation.hpp"
#include "server/api/providers/provider_resolution.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

// `body` is held by value in the coroutine frame, so the reference `draft` stays valid across
// every suspension and its members can be moved out. All checks precede the one write, so a
// refused draft stores nothing.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_profile_version(
    const AppState& state, const net::HttpHeaders& headers, ProfileAppSlug slug, ProfileId id,
    router::JsonBody<CreateProfileVersion> body) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  // Only success matters here and the row is dropped. create_profile_version is given no App id,
  // so without this check a profile of another App could receive the version.
  WEXO_CO_CHECK(co_await state.database.get_project_profile(app.id, *id));
  CreateProfileVersion& draft = body.value;
  WEXO_CO_CHECK(validate_profile_version_draft(draft.persona, draft.runtime, draft.presentation, draft.source,
                                               draft.capabilities));
  auto assigned = ensure_capability_providers_assigned(state.database, app.id, draft.capabilities, draft.source);
  WEXO_CO_CHECK(co_await std::move(assigned));
  WEXO_CO_TRY(std::optional<std::string> change_summary,
              optional_text_field("change summary", draft.change_summary, kMaxChangeSummaryBytes));

  // The moves empty the draft, so this has to stay below the last check that reads it.
  const db::NewProfileVersion version{.persona = std::move(draft.persona),
                                      .runtime = std::move(draft.runtime),
                                      .presentation = std::move(draft.presentation),
                                      .source = std::move(draft.source),
                                      .capabilities = std::move(draft.capabilities),
                                      .change_summary = std::move(change_summary)};
  auto storing = state.database.create_profile_version(*id, version);
  WEXO_CO_TRY(db::ProfileVersionRow stored, co_await std::move(storing));
  auto viewing = profile_version_view(state.database, std::move(stored));
  WEXO_CO_TRY(Json view, co_await std::move(viewing));
  co_return router::WithStatus<Json>{201, std::move(view)};
}

asio::awaitable<Result<Json, ApiError>> archive_app_profile_version(const AppState& state,
                                                                    const net::HttpHeaders& headers,
                                                                    ProfileAppSlug slug, ProfileId id,
                                                                    ProfileVersionId version_id) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_CHECK(co_await state.database.get_project_profile(app.id, *id));
  // Asked before the write, so a version still in the rollout is refused with its row untouched.
  WEXO_CO_TRY(const bool live, co_await state.database.profile_version_in_rollout(*id, *version_id));
  if (live) co_return unexpected(ApiError::conflict("an active rollout version cannot be archived"));
  WEXO_CO_CHECK(co_await state.database.archive_profile_version(*id, *version_id));
  // Read after archiving, so that the view shows the archive time as stored.
  WEXO_CO_TRY(db::ProfileVersionRow version, co_await state.database.get_profile_version(*id, *version_id));
  auto viewing = profile_version_view(state.database, std::move(version));
  co_return co_await std::move(viewing);
}

}  // namespace wexo::server::api
