#pragma once
// GET /{project_slug}/v1/models and GET /v1/models: which ids a caller may send as `model` to the
// chat route. A project key (or the admin key on the scoped route) sees the App's profiles that can
// serve chat completions now; the admin key on the unscoped route sees every App's enabled agent
// endpoints. Neither route writes anything or adds an invocation id.

#include <optional>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// The App's listed profiles (list_profiles_with_active_version, in slug order, limited to
// `allowed_profiles` when given) whose active version has a "chat" capability and whose chat
// capability resolves for a caller without a selection key; a "wexo-runtime" capability also needs a
// gateway that a deployment of the App with remote invocation holds. A profile that no longer
// resolves (NotFound) is left out; any other failure ends the list.
asio::awaitable<Result<std::vector<db::ActiveProfileSummary>, ApiError>> list_chat_model_profiles(
    const AppState& state, const Uuid& project_id, const std::optional<std::vector<Uuid>>& allowed_profiles);

// {"data":[{"created":seconds,"id":slug,"object":"model","owned_by":"wexo"}...],"object":"list"}
Json endpoint_model_list(const std::vector<db::AgentEndpointRow>& endpoints);

// In order: the caller (401), the App (404, also for a disabled App), another App's key
// (AgentAccessDenied), a key without chatCompletions access (EndpointAccessDenied); then the list.
asio::awaitable<Result<Json, ApiError>> list_project_models(const AppState& state, router::Param<"project_slug"> slug,
                                                            const net::HttpHeaders& headers);

// A key lists its own App's profiles (chatCompletions access required); the admin key every enabled
// endpoint, oldest first.
asio::awaitable<Result<Json, ApiError>> list_models(const AppState& state, const net::HttpHeaders& headers);

}  // namespace wexo::server::api
