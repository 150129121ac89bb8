#pragma once
// POST /v1/runtime-extensions/{extension_id}/projects/{project_id}/invoke: a configured runtime
// extension has one of its App's profiles run a chat or tool capability (an effect), recorded as one
// endpoint trace "runtime.extension.effect" with one span.

#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::gateway {
class RuntimeExtension;
}

namespace wexo::server::runtime_extensions {

using EffectExtension = router::Param<"extension_id">;
using EffectProject = router::Param<"project_id", Uuid>;

// The configured extension of `extension_id` when the request's "Bearer " credential is its own,
// compared in constant time; Unauthorized otherwise. Step 1 of the route below.
Result<const gateway::RuntimeExtension*, ApiError> authenticate_extension(const AppState& state,
                                                                          std::string_view extension_id,
                                                                          const net::HttpHeaders& headers);

// In order:
// 1. Unauthorized unless `Authorization` is "Bearer " and a credential (visible ASCII and tabs, the
//    credential trimmed of spaces and tabs) that equals, in constant time, the one of the first
//    configured extension with the path's id.
// 2. Forbidden unless the App's runtime extension setting exists, is enabled and names that very
//    extension (its release reference plays no part); NotFound without the App row.
// 3. A fresh request id (also the span's id and the effect id); the trace and its span written
//    "pending" (their database errors are the answer and nothing runs).
// 4. invoke_runtime_profile_capability; its output answered as {"output": ...}, its error as it is.
//    Both records end "completed" with the output or "failed" with the error's display text; a
//    record that cannot be completed is logged and the answer still goes out.
asio::awaitable<Result<Json, ApiError>> invoke_runtime_extension_effect(
    const AppState& state, EffectExtension extension_id, EffectProject project_id, const net::HttpHeaders& headers,
    router::JsonBody<api::RuntimeProfileInvocation> body);

}  // namespace wexo::server::runtime_extensions
