#pragma once
// The ten endpoint routes: the installation-wide set under /v1/endpoints (the admin key alone) and
// the App set under /v1/apps/{slug}/endpoints (the admin key or the App owner's credential), which
// only sees endpoints of the App's unarchived profiles and only touches those whose binding is the
// App's too. A creation answers 200. Path and body are read before the guard.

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

using EndpointId = router::Param<"id", Uuid>;
using EndpointAppSlug = router::Param<"slug">;

// GET /v1/endpoints: {"endpoints":[...]}, oldest first.
asio::awaitable<Result<Json, ApiError>> list_all_endpoints(const AppState& state, const net::HttpHeaders& headers);
// POST /v1/endpoints: {"endpoint":...} for any existing profile and binding of that profile.
asio::awaitable<Result<Json, ApiError>> create_any_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                            router::JsonBody<CreateEndpoint> body);
asio::awaitable<Result<Json, ApiError>> get_any_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                         EndpointId id);
asio::awaitable<Result<Json, ApiError>> update_any_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                            EndpointId id, router::JsonBody<UpdateEndpoint> body);
// DELETE /v1/endpoints/{id}: 204; NotFound when no row was removed.
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_any_endpoint(const AppState& state,
                                                                         const net::HttpHeaders& headers,
                                                                         EndpointId id);

// The same on one App: the endpoint, the body's profile and the body's binding must be the App's
// (NotFound otherwise, before any field rule).
asio::awaitable<Result<Json, ApiError>> list_app_endpoints(const AppState& state, const net::HttpHeaders& headers,
                                                           EndpointAppSlug slug);
asio::awaitable<Result<Json, ApiError>> create_app_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                            EndpointAppSlug slug,
                                                            router::JsonBody<CreateEndpoint> body);
asio::awaitable<Result<Json, ApiError>> get_app_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                         EndpointAppSlug slug, EndpointId id);
asio::awaitable<Result<Json, ApiError>> update_app_endpoint(const AppState& state, const net::HttpHeaders& headers,
                                                            EndpointAppSlug slug, EndpointId id,
                                                            router::JsonBody<UpdateEndpoint> body);
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_app_endpoint(const AppState& state,
                                                                         const net::HttpHeaders& headers,
                                                                         EndpointAppSlug slug, EndpointId id);

}  // namespace wexo::server::api
