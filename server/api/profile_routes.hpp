#pragma once
// The profile routes: the installation-wide set under /v1/profiles (the admin key alone) and the App
// set under /v1/apps/{slug}/profiles with the restore route (the admin key or the App owner's
// credential), which only reaches the App's unarchived profiles (restore: its archived ones). Path
// and body are read before the guard, so a malformed request is answered the same with or without
// credentials.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/profile_models.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using ProfileId = router::Param<"id", Uuid>;
using ProfileAppSlug = router::Param<"slug">;
using RestoredProfileId = router::Param<"profile_id", Uuid>;

// GET /v1/profiles: {"profiles":[...]}, the unarchived profiles of every App, oldest first.
asio::awaitable<Result<Json, ApiError>> list_all_profiles(const AppState& state, const net::HttpHeaders& headers);
// POST /v1/profiles: create_profile_with_version with the body's projectId.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_any_profile(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               router::JsonBody<CreateProfile> body);
// GET /v1/profiles/{id}: {"profile":...}, archived or not, of any App.
asio::awaitable<Result<Json, ApiError>> get_any_profile(const AppState& state, const net::HttpHeaders& headers,
                                                        ProfileId id);
// PATCH /v1/profiles/{id}: {"profile":...}; the body's rules come before NotFound for an unknown id.
// An archived profile is changed and stays archived.
asio::awaitable<Result<Json, ApiError>> update_any_profile(const AppState& state, const net::HttpHeaders& headers,
                                                           ProfileId id, router::JsonBody<UpdateProfile> body);
// DELETE /v1/profiles/{id}: 204; the archive mark alone (a second archive keeps the first time).
asio::awaitable<Result<net::HttpResponse, ApiError>> archive_any_profile(const AppState& state,
                                                                         const net::HttpHeaders& headers, ProfileId id);

// GET /v1/apps/{slug}/profiles: {"profiles":[...]}, the App's unarchived profiles, oldest first.
asio::awaitable<Result<Json, ApiError>> list_app_profiles(const AppState& state, const net::HttpHeaders& headers,
                                                          ProfileAppSlug slug);
// POST /v1/apps/{slug}/profiles: create_profile_with_version in the App, whatever the body's projectId.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_app_profile(const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               ProfileAppSlug slug,
                                                                               router::JsonBody<CreateProfile> body);
// GET /v1/apps/{slug}/profiles/{id}: the profile detail document.
asio::awaitable<Result<JsonResponse, ApiError>> get_app_profile(const AppState& state, const net::HttpHeaders& headers,
                                                                ProfileAppSlug slug, ProfileId id);
// PATCH /v1/apps/{slug}/profiles/{id}: the detail document of the changed profile; NotFound comes
// before the body's rules.
asio::awaitable<Result<JsonResponse, ApiError>> update_app_profile(const AppState& state,
                                                                   const net::HttpHeaders& headers, ProfileAppSlug slug,
                                                                   ProfileId id, router::JsonBody<UpdateProfile> body);
// DELETE /v1/apps/{slug}/profiles/{id}: 204; archives the App's profile, disables its endpoints and
// takes its bindings out of this App, together.
asio::awaitable<Result<net::HttpResponse, ApiError>> archive_app_profile(const AppState& state,
                                                                         const net::HttpHeaders& headers,
                                                                         ProfileAppSlug slug, ProfileId id);
// POST /v1/apps/{slug}/agents/{profile_id}/restore: the detail document of the restored profile,
// whose bindings are all members of the App again; its endpoints stay as they are. NotFound for a
// profile that is not an archived one of the App.
asio::awaitable<Result<JsonResponse, ApiError>> restore_app_profile(const AppState& state,
                                                                    const net::HttpHeaders& headers,
                                                                    ProfileAppSlug slug, RestoredProfileId profile_id);

}  // namespace wexo::server::api
