#include "server/api/binding_routes.hpp"

#include <vector>

#include "server/api/binding_writes.hpp"
#include "server/api/project_loaders.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/binding_queries.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/profile_rows.hpp"

namespace wexo::server::api {

namespace {

using auth::DeploymentOperation;

// The App of the slug when the caller may read (`write` false) or change it.
asio::awaitable<Result<db::ProjectRecord, ApiError>> binding_app(const AppState& state, const net::HttpHeaders& headers,
                                                                 const BindingAppSlug& slug, bool write) {
  co_return co_await auth::authorize_project_by_slug(*slug, state, headers, write);
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_all_bindings(const AppState& state, const net::HttpHeaders& headers) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_read));
  WEXO_CO_TRY(auto rows, co_await state.database.list_bindings());
  co_return bindings_answer(rows);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_any_binding(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               router::JsonBody<CreateBinding> body) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_write));
  auto creating = create_binding(state.database, std::move(body.value));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<Json, ApiError>> get_any_binding(const AppState& state, const net::HttpHeaders& headers,
                                                        BindingId id) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_read));
  WEXO_CO_TRY(auto row, co_await state.database.get_binding(*id));
  co_return binding_answer(row);
}

asio::awaitable<Result<Json, ApiError>> update_any_binding(const AppState& state, const net::HttpHeaders& headers,
                                                           BindingId id, router::JsonBody<UpdateBinding> body) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_write));
  auto updating = update_binding(state.database, *id, std::move(body.value));
  co_return co_await std::move(updating);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_any_binding(const AppState& state,
                                                                        const net::HttpHeaders& headers, BindingId id) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, DeploymentOperation::deployment_write));
  WEXO_CO_CHECK(co_await state.database.delete_binding(*id));
  co_return router::no_content();
}

asio::awaitable<Result<Json, ApiError>> list_app_bindings(const AppState& state, const net::HttpHeaders& headers,
                                                          BindingAppSlug slug) {
  WEXO_CO_TRY(auto app, co_await binding_app(state, headers, slug, false));
  WEXO_CO_TRY(auto rows, co_await db::list_app_profile_bindings(state.database.pool(), app.id));
  co_return bindings_answer(rows);
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_binding(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               BindingAppSlug slug,
                                                                               router::JsonBody<CreateBinding> body) {
  WEXO_CO_TRY(auto app, co_await binding_app(state, headers, slug, true));
  WEXO_CO_CHECK(co_await state.database.get_project_profile(app.id, body.value.profile_id));
  auto creating = create_binding(state.database, std::move(body.value), &app);
  co_return co_await std::move(creating);
}

asio::awaitable<Result<Json, ApiError>> get_app_binding(const AppState& state, const net::HttpHeaders& headers,
                                                        BindingAppSlug slug, BindingId id) {
  WEXO_CO_TRY(auto app, co_await binding_app(state, headers, slug, false));
  WEXO_CO_TRY(auto row, co_await load_binding_in_project(state.database, app.id, *id));
  co_return binding_answer(row);
}

asio::awaitable<Result<Json, ApiError>> update_app_binding(const AppState& state, const net::HttpHeaders& headers,
                                                           BindingAppSlug slug, BindingId id,
                                                           router::JsonBody<UpdateBinding> body) {
  WEXO_CO_TRY(auto app, co_await binding_app(state, headers, slug, true));
  WEXO_CO_CHECK(co_await load_binding_in_project(state.database, app.id, *id));
  auto updating = update_binding(state.database, *id, std::move(body.value), &app);
  co_return co_await std::move(updating);
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_app_binding(const AppState& state,
                                                                        const net::HttpHeaders& headers,
                                                                        BindingAppSlug slug, BindingId id) {
  WEXO_CO_TRY(auto app, co_await binding_app(state, headers, slug, true));
  WEXO_CO_CHECK(co_await load_binding_in_project(state.database, app.id, *id));
  WEXO_CO_CHECK(co_await state.database.delete_binding(*id));
  co_return router::no_content();
}

}  // namespace wexo::server::api
