#pragma once
// The ten binding routes: the installation-wide set under /v1/bindings (the admin key alone) and the
// App set under /v1/apps/{slug}/bindings (the admin key or the App owner's credential), which only
// sees and touches bindings of the App's unarchived profiles. Path and body are read before the
// guard, so a malformed request is answered the same with or without credentials.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/binding_models.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using BindingId = router::Param<"id", Uuid>;
using BindingAppSlug = router::Param<"slug">;

// GET /v1/bindings: {"bindings":[...]} of every App, oldest first, archived profiles' included.
asio::awaitable<Result<Json, ApiError>> list_all_bindings(const AppState& state, const net::HttpHeaders& headers);
// POST /v1/bindings: 201 {"binding":...} for any existing profile.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_any_binding(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               router::JsonBody<CreateBinding> body);
// GET /v1/bindings/{id}: {"binding":...} whatever its App.
asio::awaitable<Result<Json, ApiError>> get_any_binding(const AppState& state, const net::HttpHeaders& headers,
                                                        BindingId id);
// PATCH /v1/bindings/{id}: the body's rules first, then NotFound for an unknown id.
asio::awaitable<Result<Json, ApiError>> update_any_binding(const AppState& state, const net::HttpHeaders& headers,
                                                           BindingId id, router::JsonBody<UpdateBinding> body);
// DELETE /v1/bindings/{id}: 204, taking the binding's App memberships with it; Invalid "referenced
// resource does not exist" while an endpoint uses it.
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_any_binding(const AppState& state,
                                                                        const net::HttpHeaders& headers, BindingId id);

// The same on one App. A binding, or a body's profile, that is not of an unarchived profile of the
// App is NotFound before any field rule; a gateway id must serve the App (Forbidden otherwise).
asio::awaitable<Result<Json, ApiError>> list_app_bindings(const AppState& state, const net::HttpHeaders& headers,
                                                          BindingAppSlug slug);
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_binding(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               BindingAppSlug slug,
                                                                               router::JsonBody<CreateBinding> body);
asio::awaitable<Result<Json, ApiError>> get_app_binding(const AppState& state, const net::HttpHeaders& headers,
                                                        BindingAppSlug slug, BindingId id);
asio::awaitable<Result<Json, ApiError>> update_app_binding(const AppState& state, const net::HttpHeaders& headers,
                                                           BindingAppSlug slug, BindingId id,
                                                           router::JsonBody<UpdateBinding> body);
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_app_binding(const AppState& state,
                                                                        const net::HttpHeaders& headers,
                                                                        BindingAppSlug slug, BindingId id);

}  // namespace wexo::server::api
