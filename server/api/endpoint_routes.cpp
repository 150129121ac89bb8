/*
 * Offers the endpoint operations twice: across all Apps for an admin operator, and within one App
 * for a caller with access to it. Both sets share the same reads, writes and answer builders, and
 * differ in the checks made beforehand. The admin handlers check the operator and then act on the
 * id alone. The App handlers authorize on the slug, then tie the endpoint and any profile or
 * binding in the body to that App before they write. That order matters because the shared update
 * and delete calls know nothing of the App.
 */
#include "server/api/endpoint_routes.hpp"

#include <vector>

#include "server/api/endpoint_writes.hpp"
#include "server/api/project_loaders.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/binding_queries.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/profile_rows.hpp"

namespace wexo::server::api {

namespace {

using auth::DeploymentOperation;

// Returns the App's record, whose id the App handlers use for every later check. `write` is false
// for list and get, true for create, update and delete.
asio::awaitable<Result<db::ProjectRecord, ApiError>> app_of(const AppState& state, const net::HttpHeaders& headers,
                                                            const EndpointAppSlug& slug, bool write) {
  co_return co_await auth::authorize_project_by_slug(*slug, state, headers, write);
}

// NotFound unless the profile is an unarchived profile of the App and the binding's profile is too.
asio::awaitable<Result<void, ApiError>> check_app_targets(const AppState& state, const Uuid& app_id,
                                                          const std::optional<Uuid>& profile_id,
                                                          const std::optional<Uuid>& binding_id) {
  // An absent id is skipped, so a body that names neither target passes without a read. The loaded
  // profile is dropped; only whether the load succeeded counts.
  if (profile_id) WEXO_CO_CHECK(co_await state.database.get_project_profile(app_id, *profile_id));
  // Checked separately from the profile, so a body naming both needs both to belong to the App.
  // The profile is checked first, and its error wins when both fail.
  if (binding_id) WEXO_CO_CHECK(co_await load_binding_in_project(state.database, app_id, *binding_id));
  co_return Result<void, ApiError>{};
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_all_endpoints(const AppState& state, const net::HttpHeaders& headers) {
  // The guard is a plain call, not awaited, and stands before the first database read, so a
  // refused caller causes none in this handler.
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_read));
  WEXO_CO_TRY(auto rows, co_await state.database.list_endpoints());
  co_return endpoints_answer(rows);
}

// Unlike create_app_endpoint, this makes no check that the profile or binding belongs to a given
// App, since an admin operator is not bound to one. What the body holds is left to
// create_endpoint.
asio::awaitable<Result<Json, ApiError>> create_any_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                            router::JsonBody<CreateEndpoint> body) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_write));
  auto creating = create_endpoint(state.database, std::move(body.value));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<Json, ApiError>> get_any_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                         EndpointId id) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_read));
  // Looks the endpoint up by id alone. get_app_endpoint asks with the App's id as well.
  WEXO_CO_TRY(auto row, co_await state.database.get_endpoint(*id));
  co_return endpoint_answer(row);
}

asio::awaitable<Result<Json, ApiError>> update_any_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                            EndpointId id, router::JsonBody<UpdateEndpoint> body) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_write));
  // The id comes from the path and the body is handed over whole, so the rules for which fields
  // change lie in update_endpoint, shared with the App route.
  auto updating = update_endpoint(state.database, *id, std::move(body.value));
  co_return co_await std::move(updating);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_any_endpoint(const AppState& state,
                                                                         const net::HttpHeaders& headers,
                                                                         EndpointId id) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_write));
  // An error from the delete is returned in place of the empty 204 answer.
  WEXO_CO_CHECK(co_await state.database.delete_endpoint(*id));
  co_return router::no_content();
}

asio::awaitable<Result<Json, ApiError>> list_app_endpoints(const AppState& state, const net::HttpHeaders& headers,
                                                           EndpointAppSlug slug) {
  WEXO_CO_TRY(auto app, co_await app_of(state, headers, slug, false));
  // A free query on the pool that takes the App's id, where the admin list uses a Database method
  // without a filter. Both results go through endpoints_answer, so the two lists have the same
  // form.
  WEXO_CO_TRY(auto rows, co_await db::list_app_profile_endpoints(state.database.pool(), app.id));
  co_return endpoints_answer(rows);
}

asio::awaitable<Result<Json, ApiError>> create_app_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                            EndpointAppSlug slug,
                                                            router::JsonBody<CreateEndpoint> body) {
  WEXO_CO_TRY(auto app, co_await app_of(state, headers, slug, true));
  // Copies of the two ids, taken while the body is intact; the body is moved into create_endpoint
  // further down.
  const std::optional<Uuid> profile_id = body.value.profile_id;
  const std::optional<Uuid> binding_id = body.value.binding_id;
  // The last point at which the App is considered: create_endpoint receives only the database and
  // the body, so a target from another App has to be stopped here.
  WEXO_CO_CHECK(co_await check_app_targets(state, app.id, profile_id, binding_id));
  auto creating = create_endpoint(state.database, std::move(body.value));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<Json, ApiError>> get_app_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                         EndpointAppSlug slug, EndpointId id) {
  WEXO_CO_TRY(auto app, co_await app_of(state, headers, slug, false));
  // Read access was granted for this App, so the endpoint is looked up with the App's id and not
  // by its own id alone.
  WEXO_CO_TRY(auto row, co_await load_endpoint_in_project(state.database, app.id, *id));
  co_return endpoint_answer(row);
}

asio::awaitable<Result<Json, ApiError>> update_app_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                            EndpointAppSlug slug, EndpointId id,
                                                            router::JsonBody<UpdateEndpoint> body) {
  WEXO_CO_TRY(auto app, co_await app_of(state, headers, slug, true));
  // Ties the endpoint to the App. update_endpoint takes only the id, so without this step write
  // access to one App would reach the endpoints of all. The loaded row itself is not used.
  WEXO_CO_CHECK(co_await load_endpoint_in_project(state.database, app.id, *id));
  // Covers the new targets, whereas the check above covers the endpoint as it stands. Both are
  // needed: an App's own endpoint could otherwise be pointed at another App's profile or binding.
  // The body's fields are passed directly, as the check has finished before the body is moved.
  WEXO_CO_CHECK(co_await check_app_targets(state, app.id, body.value.profile_id, body.value.binding_id));
  auto updating = update_endpoint(state.database, *id, std::move(body.value));
  co_return co_await std::move(updating);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_app_endpoint(const AppState& state,
                                                                         const net::HttpHeaders& headers,
                                                                         EndpointAppSlug slug, EndpointId id) {
  WEXO_CO_TRY(auto app, co_await app_of(state, headers, slug, true));
  // Must precede the delete, which goes by id alone. If the lookup fails, its error is returned
  // and nothing is removed.
  WEXO_CO_CHECK(co_await load_endpoint_in_project(state.database, app.id, *id));
  WEXO_CO_CHECK(co_await state.database.delete_endpoint(*id));
  co_return router::no_content();
}

}  // namespace wexo::server::api
