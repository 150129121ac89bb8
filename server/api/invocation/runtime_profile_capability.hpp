#pragma once
// One chat or tool capability of a pinned profile version, run as a runtime extension's effect.
// Nothing is stored here: the route that calls it records the effect.
//
//   auto running = invoke_runtime_profile_capability(state, project, body, effect_id);
//   WEXO_CO_TRY(Json output, co_await std::move(running));

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// In order, the first failure winning:
// 1. check_runtime_invocation_names (capability and operation id, trimmed).
// 2. Database::resolve_invocation_profile for the App with the profile id as its selector, the pinned
//    version, the trimmed capability as kind and the trimmed operation id as caller (NotFound when
//    the profile, the version or a capability of the kind is missing or archived).
// 3. "chat": chat_request_from_input(profile slug, input) through invoke_chat_capability with the
//    version's request timeout and `effect_id` as the invocation id; its output through
//    dialogue_output. `tool` plays no part.
// 4. "tool", each Invalid: a blank or absent `tool` "tool is required"; a provider type other than
//    "openclaw" "provider type <type> does not support direct Tool invocation"; a tool the
//    capability's config does not list "Tool <tool> is not available in the selected Profile
//    version"; no resource id "OpenClaw Tool capability is missing an Agent ID" (an empty one
//    counts). Then run_openclaw_tool with the trimmed tool, `input` as its arguments and the effect
//    id as its idempotency key; `clock` times its limits.
asio::awaitable<Result<Json, ApiError>> invoke_runtime_profile_capability(
    const AppState& state, const db::ProjectRecord& project, const RuntimeProfileInvocation& invocation, Uuid effect_id,
    async::Clock& clock = async::SystemClock::instance());

}  // namespace wexo::server::api
