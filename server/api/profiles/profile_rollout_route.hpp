#pragma once
// PUT /v1/apps/{slug}/profiles/{id}/rollout: replaces the traffic split of one profile of an App
// (project:write) and answers {"profile": ..., "rollout": [... heaviest first]}.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/profile_models.hpp"
#include "server/api/profile_routes.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// The App's unarchived profile (NotFound), then Database::set_profile_rollout, which refuses a bad
// split before it writes anything. A split of one version at 10000 then puts that version's persona
// on its OpenClaw agent: a refused split never reaches the agent, and a failed persona write is
// Provider "OpenClaw persona activation failed: ..." with the new rollout stored.
asio::awaitable<Result<Json, ApiError>> set_app_profile_rollout(const AppState& state, const net::HttpHeaders& headers,
                                                                ProfileAppSlug slug, ProfileId id,
                                                                router::JsonBody<SetProfileRollout> body);

}  // namespace wexo::server::api
