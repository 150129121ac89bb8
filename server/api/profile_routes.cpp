/*
 * Handles listing, creating, reading, changing, archiving and restoring profiles through two sets
 * of routes. The installation-wide handlers start with the admin guard and address a profile by
 * its id alone. The App handlers first turn the slug into an authorized App and then use that
 * App's id to confine the work to it. Both sets share the creation function, the body check and
 * the update step. Single-profile answers differ: the installation-wide set wraps the row as JSON,
 * the App set returns a detail document already rendered as text.
 */
#include "server/api/profile_routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include "server/api/models/profile_views.hpp"
#include "server/api/profiles/profile_creation.hpp"
#include "server/api/profiles/profile_documents.hpp"
#include "server/api/slug.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/json_response.hpp"

namespace wexo::server::api {

namespace {

using auth::DeploymentOperation;

// An empty row set is still a successful answer; the callers add no NotFound for it.
Json profiles_answer(const std::vector<db::AgentProfileRow>& rows) {
  Json answer = Json::object();
  answer["profiles"] = json_array_of(rows, agent_profile_json);
  return answer;
}

Json profile_answer(const db::AgentProfileRow& row) {
  Json answer = Json::object();
  answer["profile"] = agent_profile_json(row);
  return answer;
}

// The checked fields of an UpdateProfile, in the order they are checked: slug, name, description.
struct ProfileChange {
  // An empty slug or name means the body did not send one, and the update receives it in that
  // form.
  std::optional<std::string> slug;
  std::optional<std::string> name;
  // Description needs more than an optional, since the update takes two facts about it: whether it
  // changes, and the new value, which may be none.
  TextFieldUpdate description;
};

// Checks the whole body before anything is written, so a bad name cannot leave a new slug behind.
// The first failure ends the check: if slug and name are both invalid, only the slug's error is
// returned.
Result<ProfileChange, ApiError> check_profile_change(const UpdateProfile& body) {
  ProfileChange change;
  if (body.slug) {
    WEXO_TRY(change.slug, normalize_slug(*body.slug));
  }
  if (body.name) {
    WEXO_TRY(change.name, required_text_field("name", *body.name, kMaxProfileNameBytes));
  }
  // Runs without a presence test, unlike the two fields above, because text_field_update takes the
  // body's field as it stands and its result itself tells whether there is a change.
  WEXO_TRY(change.description, text_field_update("description", body.description, kMaxProfileDescriptionBytes));
  return change;
}

// Knows nothing of Apps: it updates whatever profile the id names, so an App route must establish
// membership first. The change is held by reference across the suspension, so the caller has to
// keep it alive until the await ends, as both callers do with a local.
asio::awaitable<Result<db::AgentProfileRow, ApiError>> apply_profile_change(const db::Database& database,
                                                                            Uuid profile_id,
                                                                            const ProfileChange& change) {
  // A named local keeps the value in this coroutine's frame until the update has finished.
  const std::optional<std::string> description = change.description.new_value();
  co_return co_await database.update_profile(profile_id, change.slug, change.name, change.description.changes(),
                                             description);
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_all_profiles(const AppState& state, const net::HttpHeaders& headers) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_read));
  WEXO_CO_TRY(const auto rows, co_await state.database.list_all_profiles());
  co_return profiles_answer(rows);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_any_profile(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               router::JsonBody<CreateProfile> body) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_write));
  // The body goes on unaltered, so any project id in it is the one the creation function sees;
  // create_app_profile replaces it instead.
  auto creating = create_profile_with_version(state.database, std::move(body.value));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<Json, ApiError>> get_any_profile(const AppState& state, const net::HttpHeaders& headers,
                                                        ProfileId id) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_read));
  WEXO_CO_TRY(const auto row, co_await state.database.get_profile(*id));
  co_return profile_answer(row);
}

asio::awaitable<Result<Json, ApiError>> update_any_profile(const AppState& state, const net::HttpHeaders& headers,
                                                           ProfileId id, router::JsonBody<UpdateProfile> body) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_write));
  // Checking comes after the guard and before the database call, so an invalid body costs no
  // query.
  WEXO_CO_TRY(const ProfileChange change, check_profile_change(body.value));
  WEXO_CO_TRY(const auto row, co_await apply_profile_change(state.database, *id, change));
  co_return profile_answer(row);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> archive_any_profile(const AppState& state,
                                                                         const net::HttpHeaders& headers,
                                                                         ProfileId id) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_write));
  WEXO_CO_TRY(const std::int64_t archived, co_await state.database.archive_profile(*id));
  // The database reports a count here rather than an error, so zero has to be turned into NotFound
  // by hand. Without this test an unknown id would be answered with 204.
  if (archived == 0) co_return unexpected(ApiError::not_found());
  co_return router::no_content();
}

asio::awaitable<Result<Json, ApiError>> list_app_profiles(const AppState& state, const net::HttpHeaders& headers,
                                                          ProfileAppSlug slug) {
  // The last argument is false in the handlers that only read, here and in get_app_profile, and
  // true in those that create, change, archive or restore. A new App route has to pick it
  // accordingly.
  WEXO_CO_TRY(const auto app, co_await auth::authorize_project_by_slug(*slug, state, headers, false));
  WEXO_CO_TRY(const auto rows, co_await state.database.list_profiles(app.id));
  co_return profiles_answer(rows);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_profile(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               ProfileAppSlug slug,
                                                                               router::JsonBody<CreateProfile> body) {
  WEXO_CO_TRY(const auto app, co_await auth::authorize_project_by_slug(*slug, state, headers, true));
  // Overwrites whatever project id the client sent with that of the App just authorized. This must
  // happen before the body is moved away below; otherwise the profile could land in an App other
  // than the one in the path.
  body.value.project_id = app.id;
  auto creating = create_profile_with_version(state.database, std::move(body.value));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<JsonResponse, ApiError>> get_app_profile(const AppState& state, const net::HttpHeaders& headers,
                                                                ProfileAppSlug slug, ProfileId id) {
  WEXO_CO_TRY(const auto app, co_await auth::authorize_project_by_slug(*slug, state, headers, false));
  // Both ids go into the lookup, so a profile that exists in another App is not served under this
  // slug.
  WEXO_CO_TRY(auto row, co_await state.database.get_project_profile(app.id, *id));
  // The row is moved into the rendering and must not be used afterwards. The document comes back
  // as finished JSON text, which is why the reply is built from a string and not from a Json
  // value.
  auto rendering = profile_detail_document(state.database, std::move(row), *state.version_capabilities);
  WEXO_CO_TRY(std::string document, co_await std::move(rendering));
  co_return json_text_into_response(std::move(document));
}

asio::awaitable<Result<JsonResponse, ApiError>> update_app_profile(const AppState& state,
                                                                   const net::HttpHeaders& headers, ProfileAppSlug slug,
                                                                   ProfileId id, router::JsonBody<UpdateProfile> body) {
  WEXO_CO_TRY(const auto app, co_await auth::authorize_project_by_slug(*slug, state, headers, true));
  // The row is discarded; what counts is that the lookup succeeds. The update below goes by
  // profile id alone, so this line is what ties the id to the authorized App. Dropping it would
  // let the route change a profile of a different App.
  WEXO_CO_CHECK(co_await state.database.get_project_profile(app.id, *id));
  WEXO_CO_TRY(const ProfileChange change, check_profile_change(body.value));
  WEXO_CO_TRY(auto row, co_await apply_profile_change(state.database, *id, change));
  // Renders from the row the update returned, so the reply shows the new slug, name and
  // description without a second read.
  auto rendering = profile_detail_document(state.database, std::move(row), *state.version_capabilities);
  WEXO_CO_TRY(std::string document, co_await std::move(rendering));
  co_return json_text_into_response(std::move(document));
}

asio::awaitable<Result<net::HttpResponse, ApiError>> archive_app_profile(const AppState& state,
                                                                         const net::HttpHeaders& headers,
                                                                         ProfileAppSlug slug, ProfileId id) {
  WEXO_CO_TRY(const auto app, co_await auth::authorize_project_by_slug(*slug, state, headers, true));
  // Unlike archive_any_profile there is no count to test: failure arrives as an error from the
  // call and is passed on before the 204.
  WEXO_CO_CHECK(co_await state.database.archive_project_profile(app.id, *id));
  co_return router::no_content();
}

asio::awaitable<Result<JsonResponse, ApiError>> restore_app_profile(const AppState& state,
                                                                    const net::HttpHeaders& headers,
                                                                    ProfileAppSlug slug, RestoredProfileId profile_id) {
  WEXO_CO_TRY(const auto app, co_await auth::authorize_project_by_slug(*slug, state, headers, true));
  // The App id accompanies the profile id, so a restore stays within the authorized App. The
  // returned row feeds the same detail rendering as a read or an update.
  WEXO_CO_TRY(auto row, co_await state.database.restore_profile(app.id, *profile_id));
  auto rendering = profile_detail_document(state.database, std::move(row), *state.version_capabilities);
  WEXO_CO_TRY(std::string document, co_await std::move(rendering));
  co_return json_text_into_response(std::move(document));
}

}  // namespace wexo::server::api
