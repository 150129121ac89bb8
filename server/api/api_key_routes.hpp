#pragma once
// The ten API key routes: the operator routes under /v1/api-keys (the admin key alone) and the App
// routes under /v1/apps/{slug}/api-keys (the admin key or the App owner's credential). Path and body
// are read before the guard, so a malformed request is answered the same with or without
// credentials. No answer but a creation's carries the key text, and none carries its digest.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/api_key_models.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using KeyId = router::Param<"id", Uuid>;
using AppSlug = router::Param<"slug">;

// GET /v1/api-keys: {"apiKeys":[...]} of every App, newest first, revoked ones included.
asio::awaitable<Result<Json, ApiError>> list_operator_api_keys(const AppState& state, const net::HttpHeaders& headers);
// POST /v1/api-keys: 201 {"apiKey":{..., "key"}} in the App the body names.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_operator_api_key(
    const AppState& state, const net::HttpHeaders& headers, router::JsonBody<CreateApiKey> body);
// PATCH /v1/api-keys/{id}: may move the key to another App.
asio::awaitable<Result<Json, ApiError>> update_operator_api_key(const AppState& state, const net::HttpHeaders& headers,
                                                                KeyId id, router::JsonBody<UpdateApiKey> body);
// POST /v1/api-keys/{id}/revoke: 200 with the key; a second revoke keeps the first time.
asio::awaitable<Result<Json, ApiError>> revoke_operator_api_key(const AppState& state, const net::HttpHeaders& headers,
                                                                KeyId id);
// DELETE /v1/api-keys/{id}: 204 for a revoked key; Conflict for an active one.
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_operator_api_key(const AppState& state,
                                                                             const net::HttpHeaders& headers, KeyId id);

// The same on one App; a key of another App is NotFound, and a creation lands in the App of the
// slug whatever `projectId` the body names.
asio::awaitable<Result<Json, ApiError>> list_app_api_keys(const AppState& state, const net::HttpHeaders& headers,
                                                          AppSlug slug);
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_api_key(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               AppSlug slug,
                                                                               router::JsonBody<CreateApiKey> body);
asio::awaitable<Result<Json, ApiError>> update_app_api_key(const AppState& state, const net::HttpHeaders& headers,
                                                           AppSlug slug, KeyId id, router::JsonBody<UpdateApiKey> body);
asio::awaitable<Result<Json, ApiError>> revoke_app_api_key(const AppState& state, const net::HttpHeaders& headers,
                                                           AppSlug slug, KeyId id);
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_app_api_key(const AppState& state,
                                                                        const net::HttpHeaders& headers, AppSlug slug,
                                                                        KeyId id);

}  // namespace wexo::server::api
