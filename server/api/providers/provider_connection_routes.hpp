#pragma once
// The provider connections of an App:
//
//   GET    /v1/apps/{slug}/providers                       {"providers":[...]} oldest first (project:read)
//   POST   /v1/apps/{slug}/providers                       201 create from a registry or custom source
//   POST   /v1/apps/{slug}/providers/import                201 write a registry connection under a chosen key
//   PATCH  /v1/apps/{slug}/providers/{provider_key}        200 change name, URL, settings, secrets
//   DELETE /v1/apps/{slug}/providers/{provider_key}        204 unless an active profile version uses it
//
// Every write stores the status "configured" and tests the connection at once; the writes answer
// {"addedAgents", "message", "provider"} after that test (the update also "runtimeSync"). No reply
// carries a secret.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/provider_models.hpp"
#include "server/api/providers/provider_connection_test.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using ProviderSlug = router::Param<"slug">;

// Custom connections are shown with what their gateway advertises now ("missing_source" when it no
// longer does); the gateways' sessions are read once per request and nothing is written.
asio::awaitable<Result<Json, ApiError>> list_project_providers(const AppState& state, const net::HttpHeaders& headers,
                                                               ProviderSlug slug);

// The trimmed key must be a provider identifier; Conflict "Remove or move the agents using this
// provider before disconnecting it from the project." while an active profile version names it.
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_project_provider(const AppState& state,
                                                                             const net::HttpHeaders& headers,
                                                                             ProviderSlug slug,
                                                                             ProviderKeyParam provider_key);

// A registry source gets the key slugify(source key), then "-2" ... "-999"; a custom source (the
// admin key only: Forbidden otherwise) keeps its key, Conflict "this provider is already available
// in the project" when the App has it.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_project_provider(
    const AppState& state, const net::HttpHeaders& headers, ProviderSlug slug,
    router::JsonBody<CreateProjectProvider> body);

// Replaces a connection with the same key in place (same id). "invalid provider name" comes before
// the type is looked up in the catalog.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> import_project_provider(
    const AppState& state, const net::HttpHeaders& headers, ProviderSlug slug,
    router::JsonBody<ImportProjectProvider> body);

// Registry connections: name, base URL (a blank one clears it), configuration and secrets members
// over the stored ones. Custom connections: the name, and for a "wexo-runtime" one its configuration,
// after which the App's runtime release follows ("runtimeSync"); other custom connections keep their
// stored configuration. The key, source kind and source key never change.
asio::awaitable<Result<OrderedJson, ApiError>> update_project_provider(const AppState& state,
                                                                       const net::HttpHeaders& headers,
                                                                       ProviderSlug slug, ProviderKeyParam provider_key,
                                                                       router::JsonBody<UpdateProjectProvider> body);

}  // namespace wexo::server::api
