#pragma once
// POST /{project_slug}/v1/realtime/sessions: issues a short-lived realtime session token for one
// profile of the App. Nothing runs and nothing is traced; the Server keeps only the token's digest.
// The session id is drawn first and is the rollout's selection key at admission, as it is for every
// later turn of the session: the version admitted is the version that answers.

#include <string>

#include "common/async/awaitable.hpp"
#include "common/crypto/sha.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/invocation_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// The realtime session prefix and the 32 hex digits of each of two fresh version-4 UUIDs (72
// characters).
std::string new_realtime_session_token();

// The stored digest of a session token: the project API key's tag and the Server's pepper.
crypto::Sha256Digest realtime_session_token_digest(const ServerConfig& config, std::string_view token);

// In order: the trimmed `model` (1..128 bytes, no NUL, else Invalid "invalid model") before any
// credential is looked at; admission with the `realtime` permission and the "realtime" capability
// kind; then the session, stored with the expiry of realtime_session_lifetime_seconds. Answers 201
// {"client_secret": {"expires_at": whole seconds, "value": token}, "id", "model": the profile's
// slug, "object": "realtime.session"}.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_realtime_session(
    const AppState& state, router::Param<"project_slug"> slug, const net::HttpHeaders& headers,
    router::JsonBody<RealtimeSessionRequest> body);

}  // namespace wexo::server::api
