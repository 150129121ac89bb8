#pragma once
// POST /{project_slug}/v1/runtime/launch: a front end holding a launch channel's public id and launch
// key gets a launch token for the App's runtime routes, valid for 900 seconds. The launch key is the
// only credential; the channel's allowed origins limit which pages may use it.

#include <chrono>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::runtime_extensions {

using LaunchApp = router::Param<"project_slug">;

// How long a launch token stays valid.
inline constexpr std::chrono::seconds kLaunchSessionLifetime{900};

// 201 {"session": {"expiresAt", "projectSlug", "token"}}. In order: NotFound for an unknown slug;
// Unauthorized unless an enabled channel of this App has that public id and the digest of the key
// exactly as sent; Forbidden when the channel lists origins and the request's Origin is not one of
// them (check_launch_origin). Storing the session deletes every expired one, of every App.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_runtime_launch_session(
    const AppState& state, LaunchApp slug, const net::HttpHeaders& headers,
    router::JsonBody<api::CreateRuntimeLaunchSession> body);

}  // namespace wexo::server::runtime_extensions
