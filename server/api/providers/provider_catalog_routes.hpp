#pragma once
// The provider adapter catalog and, beside it, the providers that connected Agent Gateways
// advertise. The four routes only read.
//
//   GET /v1/provider-adapters              {"providerAdapters":[...]}   deployment:read
//   GET /v1/apps/{slug}/provider-adapters  the same                     project:read of the App
//   GET /v1/provider-catalog               {"custom":[...],"registry":[...]}, every gateway; admin key
//   GET /v1/apps/{slug}/provider-catalog   the same for the App's own gateway; project:read
//
// Adapters and their fields are written in their declared member order; "custom" holds the
// advertised providers in ascending key order.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using ProviderAppSlug = router::Param<"slug">;

asio::awaitable<Result<OrderedJson, ApiError>> list_provider_adapters(const AppState& state,
                                                                      const net::HttpHeaders& headers);
asio::awaitable<Result<OrderedJson, ApiError>> list_project_provider_adapters(const AppState& state,
                                                                              const net::HttpHeaders& headers,
                                                                              ProviderAppSlug slug);
// A deployment credential is Forbidden even when it grants deployment:read.
asio::awaitable<Result<OrderedJson, ApiError>> get_provider_catalog(const AppState& state,
                                                                    const net::HttpHeaders& headers);
asio::awaitable<Result<OrderedJson, ApiError>> get_project_provider_catalog(const AppState& state,
                                                                            const net::HttpHeaders& headers,
                                                                            ProviderAppSlug slug);

}  // namespace wexo::server::api
