#pragma once
// POST /v1/apps/{slug}/profiles/{id}/source/sync: the App's profile synced from its OpenClaw agent
// (sync_openclaw_profile_source). Guarded by authorize_project_by_slug for writing; path and body
// are read before the guard.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/profile_models.hpp"
#include "server/api/profile_routes.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// 201 {"profile": the profile read again, "version": the new version's view}.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> sync_app_profile_source(
    const AppState& state, const net::HttpHeaders& headers, ProfileAppSlug slug, ProfileId id,
    router::JsonBody<SyncProfileSource> body);

}  // namespace wexo::server::api
