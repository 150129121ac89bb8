#pragma once
// Adding and archiving the versions of one profile of an App (project:write). A new version is only
// stored: a profile that has an active version keeps it and its rollout. A version that holds a
// rollout row cannot be archived; archiving changes neither the active version nor the rollout.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/profile_models.hpp"
#include "server/api/profile_routes.hpp"
#include "server/api/profiles/profile_version_activation.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// POST /v1/apps/{slug}/profiles/{id}/versions: 201 with the new version's view. In order: the App's
// unarchived profile (NotFound), validate_profile_version_draft, the draft's providers are the
// App's (Conflict "provider {key} is not assigned to this project"), the change summary ("invalid
// change summary"; blank stores none).
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_profile_version(
    const AppState& state, const net::HttpHeaders& headers, ProfileAppSlug slug, ProfileId id,
    router::JsonBody<CreateProfileVersion> body);

// POST /v1/apps/{slug}/profiles/{id}/versions/{version_id}/archive: 200 with the version's view.
// Conflict "an active rollout version cannot be archived"; a second archive keeps the first time;
// NotFound for a version of another profile.
asio::awaitable<Result<Json, ApiError>> archive_app_profile_version(const AppState& state,
                                                                    const net::HttpHeaders& headers,
                                                                    ProfileAppSlug slug, ProfileId id,
                                                                    ProfileVersionId version_id);

}  // namespace wexo::server::api
