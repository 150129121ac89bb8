#pragma once
// The five App routes under /v1/apps, addressing an App by its UUID: the admin key sees and changes
// every App; a deployment credential sees the Apps its subject owns, and Apps it creates are its
// subject's. A request without any credential is refused before an App is looked up.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/project_models.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using AppIdParam = router::Param<"id", Uuid>;

// GET /v1/apps: {"apps":[...]} oldest first; every App for the admin key, the subject's own for a
// credential (project:read).
asio::awaitable<Result<Json, ApiError>> list_apps(const AppState& state, const net::HttpHeaders& headers);
// POST /v1/apps: 201 {"app":...}. The trimmed name (1 to 128 bytes, "invalid name"), the slug of
// derive_project_slug, the trimmed description (blank: none; at most 4096 bytes, "invalid
// description"); the credential's subject becomes the owner (project:write).
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app(const AppState& state,
                                                                       const net::HttpHeaders& headers,
                                                                       router::JsonBody<CreateProject> body);
// GET /v1/apps/{id}: {"app":...} for the admin key or the owner's credential (project:read).
asio::awaitable<Result<Json, ApiError>> get_app(const AppState& state, const net::HttpHeaders& headers, AppIdParam id);
// PATCH /v1/apps/{id}: {"app":...} after the given members are checked in the order slug, name,
// description, gatewayId (project:write). A new gateway must have an active authorization, owned by
// the caller's subject for a credential; the binding list must be of the App's profiles.
asio::awaitable<Result<Json, ApiError>> update_app(const AppState& state, const net::HttpHeaders& headers,
                                                   AppIdParam id, router::JsonBody<UpdateProject> body);
// DELETE /v1/apps/{id}: 204, everything the App owns going with it (project:write).
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_app(const AppState& state, const net::HttpHeaders& headers,
                                                                AppIdParam id);

}  // namespace wexo::server::api
