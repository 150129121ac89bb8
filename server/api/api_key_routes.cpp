/*
 * Answers the API key requests of operators and of single Apps, with a guard ahead of the key
 * operations in each route. Operator routes go through admin_only and may touch keys of any App,
 * while App routes first resolve the slug to a project the caller may read or change. Creation and
 * editing are delegated to create_project_api_key and update_project_api_key; listing, revoking
 * and deleting call the database directly. On App routes the resolved project id is what confines
 * the work to that App, so it must be obtained before a key is touched.
 */
#include "server/api/api_key_routes.hpp"

#include <vector>

#include "server/api/api_key_writes.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/api_key_rows.hpp"

namespace wexo::server::api {

namespace {

using auth::DeploymentOperation;

// Starting from an explicit array makes an App without keys answer {"apiKeys":[]} rather than
// null.
Json key_list(const std::vector<auth::ApiKeyRecord>& keys) {
  Json views = Json::array();
  for (const auto& key : keys) views.push_back(api_key_json(key));
  Json out = Json::object();
  out["apiKeys"] = std::move(views);
  return out;
}

// This guard needs only the state and the headers, so it runs without suspending and its callers
// check it without co_await.
Result<void, ApiError> admin_only(const AppState& state, const net::HttpHeaders& headers, DeploymentOperation op) {
  return auth::require_admin_operator(state, headers, op);
}

// The App of the slug when the caller may change it.
asio::awaitable<Result<db::ProjectRecord, ApiError>> writable_app(const AppState& state,
                                                                  const net::HttpHeaders& headers,
                                                                  const AppSlug& slug) {
  co_return co_await auth::authorize_project_by_slug(*slug, state, headers, true);
}

// The key when it belongs to `project_id`; a key of another App is NotFound, like an unknown one.
asio::awaitable<Result<auth::ApiKeyRecord, ApiError>> key_of_app(const AppState& state, const Uuid& id,
                                                                 const Uuid& project_id) {
  // An unknown id leaves with the database's error, before the App comparison.
  WEXO_CO_TRY(auto key, co_await state.database.get_api_key(id));
  if (key.project_id != project_id) co_return unexpected(ApiError::not_found());
  co_return key;
}

// Shared by both creation routes. It checks no permission itself, so callers must have run their
// guard and settled `projectId` in the body before they hand it over.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> created(const AppState& state, CreateApiKey body) {
  auto creating = create_project_api_key(state, std::move(body));
  WEXO_CO_TRY(auto answer, co_await std::move(creating));
  co_return router::WithStatus<Json>{201, std::move(answer)};
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_operator_api_keys(const AppState& state, const net::HttpHeaders& headers) {
  WEXO_CO_CHECK(admin_only(state, headers, DeploymentOperation::deployment_read));
  WEXO_CO_TRY(auto keys, co_await state.database.list_api_keys());
  co_return key_list(keys);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_operator_api_key(
    const AppState& state, const net::HttpHeaders& headers, router::JsonBody<CreateApiKey> body) {
  WEXO_CO_CHECK(admin_only(state, headers, DeploymentOperation::deployment_write));
  // The body goes on as sent, so the key lands in the App that its `projectId` names.
  auto creating = created(state, std::move(body.value));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<Json, ApiError>> update_operator_api_key(const AppState& state, const net::HttpHeaders& headers,
                                                                KeyId id, router::JsonBody<UpdateApiKey> body) {
  WEXO_CO_CHECK(admin_only(state, headers, DeploymentOperation::deployment_write));
  // Passing no route project lifts the App restriction in update_project_api_key, which is what
  // allows an operator to move a key between Apps.
  auto updating = update_project_api_key(state, *id, std::move(body.value), std::nullopt);
  co_return co_await std::move(updating);
}

asio::awaitable<Result<Json, ApiError>> revoke_operator_api_key(const AppState& state, const net::HttpHeaders& headers,
                                                                KeyId id) {
  WEXO_CO_CHECK(admin_only(state, headers, DeploymentOperation::deployment_write));
  WEXO_CO_TRY(auto key, co_await state.database.revoke_api_key(*id));
  // The record is rendered by api_key_json, not by the creation view, so the key text is not part
  // of this answer.
  co_return api_key_answer(api_key_json(key));
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_operator_api_key(const AppState& state,
                                                                             const net::HttpHeaders& headers,
                                                                             KeyId id) {
  WEXO_CO_CHECK(admin_only(state, headers, DeploymentOperation::deployment_write));
  // The outcome is checked before answering, so a refused delete reports its error instead of 204.
  WEXO_CO_CHECK(co_await state.database.delete_api_key(*id));
  co_return router::no_content();
}

asio::awaitable<Result<Json, ApiError>> list_app_api_keys(const AppState& state, const net::HttpHeaders& headers,
                                                          AppSlug slug) {
  // Reading is enough for the listing, hence false; the App routes that change keys go through
  // writable_app, which asks for true.
  auto guarding = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_TRY(auto project, co_await std::move(guarding));
  WEXO_CO_TRY(auto keys, co_await state.database.list_project_api_keys(project.id));
  co_return key_list(keys);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_api_key(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               AppSlug slug,
                                                                               router::JsonBody<CreateApiKey> body) {
  WEXO_CO_TRY(auto project, co_await writable_app(state, headers, slug));
  // The overwrite must come before the creation, which uses this field both to check that the App
  // exists and to store the key.
  body.value.projectId = project.id;
  auto creating = created(state, std::move(body.value));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<Json, ApiError>> update_app_api_key(const AppState& state, const net::HttpHeaders& headers,
                                                           AppSlug slug, KeyId id,
                                                           router::JsonBody<UpdateApiKey> body) {
  WEXO_CO_TRY(auto project, co_await writable_app(state, headers, slug));
  // The project id given here makes update_project_api_key compare the key's App itself, so this
  // route needs no key_of_app call.
  auto updating = update_project_api_key(state, *id, std::move(body.value), project.id);
  co_return co_await std::move(updating);
}

asio::awaitable<Result<Json, ApiError>> revoke_app_api_key(const AppState& state, const net::HttpHeaders& headers,
                                                           AppSlug slug, KeyId id) {
  WEXO_CO_TRY(auto project, co_await writable_app(state, headers, slug));
  // revoke_api_key takes the key id alone and knows nothing of the slug, so this check is what
  // ties the key to the App. If a key of App B is named under the slug of App A, the ids differ,
  // the request ends with NotFound and the key stays as it was.
  WEXO_CO_CHECK(co_await key_of_app(state, *id, project.id));
  WEXO_CO_TRY(auto key, co_await state.database.revoke_api_key(*id));
  co_return api_key_answer(api_key_json(key));
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_app_api_key(const AppState& state,
                                                                        const net::HttpHeaders& headers, AppSlug slug,
                                                                        KeyId id) {
  WEXO_CO_TRY(auto project, co_await writable_app(state, headers, slug));
  // Membership has to be established before the delete, since afterwards there would be no record
  // left to compare.
  WEXO_CO_CHECK(co_await key_of_app(state, *id, project.id));
  WEXO_CO_CHECK(co_await state.database.delete_api_key(*id));
  co_return router::no_content();
}

}  // namespace wexo::server::api
