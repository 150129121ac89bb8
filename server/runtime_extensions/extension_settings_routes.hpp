#pragma once
// The management routes of runtime extensions: the Server-wide list of configured extensions (the
// admin key alone) and an App's binding to one of them (the admin key, or the App owner's deployment
// credential granting project:read to read and project:write to change). Path and body are read
// before the guard; a request without credentials is refused before its App is looked up.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::runtime_extensions {

using AppSlug = router::Param<"slug">;

// GET /v1/runtime-extensions: {"runtimeExtensions":[manifest, ...]} in configuration order. A
// deployment credential is Forbidden, whatever it grants.
asio::awaitable<Result<Json, ApiError>> list_runtime_extensions(const AppState& state, const net::HttpHeaders& headers);
// GET /v1/apps/{slug}/extensions/runtime: {"runtimeExtension": binding or null}, the binding as
// stored even when its extension is no longer configured.
asio::awaitable<Result<Json, ApiError>> get_project_extension(const AppState& state, const net::HttpHeaders& headers,
                                                              AppSlug slug);
// PUT /v1/apps/{slug}/extensions/runtime: replaces the whole binding (absent fields take their
// defaults) and answers {"runtimeExtension": binding}. The extension must be configured (exact id).
asio::awaitable<Result<Json, ApiError>> put_project_extension(const AppState& state, const net::HttpHeaders& headers,
                                                              AppSlug slug,
                                                              router::JsonBody<api::SetProjectRuntimeExtension> body);
// DELETE /v1/apps/{slug}/extensions/runtime: 204, or NotFound when the App has no binding.
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_project_extension(const AppState& state,
                                                                              const net::HttpHeaders& headers,
                                                                              AppSlug slug);

}  // namespace wexo::server::runtime_extensions
