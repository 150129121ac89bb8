#pragma once
// The runtime releases of one App (/v1/apps/{slug}/runtime-releases): the list, one release by its
// version number and the publication of a manifest. Releases are immutable and numbered from 1 per
// App; publishing a manifest the App already has answers that release. Publication makes nothing
// active: a deployment takes a release through its activation route.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/deployment_routes.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// GET: {"releases":[...]}, highest version first (project:read).
asio::awaitable<Result<Json, ApiError>> list_runtime_releases(const AppState& state, const net::HttpHeaders& headers,
                                                              DeploymentAppSlug slug);
// GET: {"release":...}; NotFound for a version the App does not have (project:read).
asio::awaitable<Result<Json, ApiError>> get_runtime_release(const AppState& state, const net::HttpHeaders& headers,
                                                            DeploymentAppSlug slug, ReleaseVersionParam version);
// POST: the body is the manifest. 201 {"release":...} for a new version (highest plus one), 200 with
// the stored release when the App has that content already (project:write). The publisher is the
// credential's subject, none for the admin key.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> publish_runtime_release(const AppState& state,
                                                                                    const net::HttpHeaders& headers,
                                                                                    DeploymentAppSlug slug,
                                                                                    router::JsonBody<Json> body);

}  // namespace wexo::server::api
