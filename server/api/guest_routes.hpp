#pragma once
// Guest Apps: an Agent Gateway without an account obtains an App of its own on a Server that has an
// access-token authority, enrolls into it with the App's key, and a signed-in user later claims it.
//
//   POST /v1/guest/bootstrap                    device token        201 / 200 the bootstrap reply
//   POST /v1/guest/agent-gateway-enrollments    guest project key   201 an enrollment token
//   POST /v1/guest/claim {"claimToken":...}     user's credential   200 {"app":...}
//
// The bootstrap reply (keys in this order):
//   {"apiKey":"wexo_pk_...","app":{"appId","id","slug"},"claimToken":"wexo_gu_...",
//    "deployment":{"id","name"},"endpointPath":"/<slug>/v1","expiresAt":"<RFC 3339>"}
// Every reply carries a new random guest key (the App's previous guest key is revoked) and the claim
// token derived from the presented device token, whose digest the guest row then holds; so the last
// claim token handed out is the one that claims the App.

#include <chrono>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/project_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

inline constexpr std::string_view kGuestAppName = "Guest app";
inline constexpr std::string_view kGuestKeyName = "Guest project key";

// "guest-" and the first 16 hexadecimal digits of SHA-256(gateway id).
std::string guest_project_slug(std::string_view gateway_id);

// The reply for `app` (after its key and remote invocation are made sure of), built from the
// presented device token: the guest key derived from it (stored when the App lacks it; a revoked one
// is followed by the next key of its chain), remote invocation switched on for the primary
// deployment when it is off, and the claim token whose digest the App's unclaimed guest row is given,
// so the token handed out last is the one that claims the App. Internal when the App has no primary deployment.
asio::awaitable<Result<Json, ApiError>> build_guest_project_bootstrap(const AppState& state,
                                                                      const db::ProjectRecord& app,
                                                                      const std::string& credential,
                                                                      Timestamp expires_at);

// Forbidden without an authority (before the header is read); Unauthorized without a "Bearer " token;
// the device token check; then the gateway's active guest App (200) or a new one (201). Conflict
// "guest app capacity is temporarily unavailable" for a new App when the active guest Apps reach the
// capacity; Conflict "resource already exists" once the gateway's guest App was claimed.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> bootstrap_guest_project(const AppState& state,
                                                                                    const net::HttpHeaders& headers);

// 201 with an enrollment token of the guest App's primary deployment, owned by the guest owner.
// Unauthorized without a "Bearer " key; Forbidden for a key that is unknown, revoked, without project
// access, or of an App that is not an active guest App; NotFound without a primary deployment.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_guest_gateway_enrollment(
    const AppState& state, const net::HttpHeaders& headers);

// {"app":...} of the claimed App. The caller needs a credential granting project:write whose subject
// is a user (the admin key and the reserved subjects are Forbidden); a token not of the claim form,
// unknown, expired or claimed by another user is Unauthorized.
asio::awaitable<Result<Json, ApiError>> claim_guest_project(const AppState& state, const net::HttpHeaders& headers,
                                                            router::JsonBody<ClaimGuestProject> body);

}  // namespace wexo::server::api
