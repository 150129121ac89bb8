#pragma once
// POST /v1/apps/{slug}/profiles/{id}/test: an App operator tries one profile's chat capability
// before applications call it. The input becomes a chat request, runs through the same capability
// target and dispatch as a chat completion, and is traced as operation "profile.test" with one span
// "agent.test". Testing a version other than the active one of a managed OpenClaw profile lays the
// version's persona over the request ("persona-overlay").
//
// Reply: {"output": completion, "profileId", "versionId", "version", "providerKey", "latencyMs",
// "previewMode": "persona-overlay" or null}; no invocation-id header.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/profile_models.hpp"
#include "server/api/profile_routes.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

inline constexpr std::string_view kPersonaOverlay = "persona-overlay";

// In order: authorize_project_by_slug for writing; the App's unarchived profile (NotFound); a
// capability other than "chat" is Invalid "the profile test endpoint currently accepts chat input";
// the version (pinned `versionId`, else the rollout's for `user`) and its chat capability; the
// request (an input with `messages` as it is, else {"model": slug, "messages": one user message,
// "stream": false, "user"}); validate_chat_request; the preview overlay; the trace and span; the
// run under the version's requestTimeoutMs (else the Server's). A failed run is traced "failed"
// whatever its error and answered with it.
asio::awaitable<Result<Json, ApiError>> test_profile(const AppState& state, const net::HttpHeaders& headers,
                                                     std::string slug, Uuid profile_id, TestProfile body);

asio::awaitable<Result<Json, ApiError>> post_app_profile_test(const AppState& state, const net::HttpHeaders& headers,
                                                              ProfileAppSlug slug, ProfileId id,
                                                              router::JsonBody<TestProfile> body);

}  // namespace wexo::server::api
