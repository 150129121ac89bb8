#pragma once
// Creating and editing project API keys: the rules of the two writing routes on top of the Database.
//
// A created key is the project-key prefix and two random version-4 UUIDs as 32 hex digits each (72
// characters). The Server keeps its first 18 characters and its tagged digest; the text itself
// leaves only in the creation answer and is never logged.

#include <optional>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/api_key_models.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

inline constexpr std::size_t kMaxApiKeyNameBytes = 128;

// The one-key envelope: {"apiKey": view}.
Json api_key_answer(Json view);

// {"apiKey": <created-key view>} of a new key of body.projectId (NotFound when no App has it): the
// scope normalised, the name trimmed ("Project key" when absent; "invalid name" when blank or over
// 128 bytes), the permissions as given or the default. Answered with status 201 by the routes.
asio::awaitable<Result<Json, ApiError>> create_project_api_key(const AppState& state, CreateApiKey body);

// {"apiKey": <key view>} of the edited key. `route_project` is the App of an App route (none on the
// operator route): a key of another App is NotFound there, and `projectId` may only repeat it.
// Checked in order: the key (NotFound), its App, revoked (Conflict), the move (target App, and
// agentScope required when it changes App) or an empty body, the scope, the name; then
// Database::update_api_key.
asio::awaitable<Result<Json, ApiError>> update_project_api_key(const AppState& state, Uuid id, UpdateApiKey body,
                                                               std::optional<Uuid> route_project);

}  // namespace wexo::server::api
