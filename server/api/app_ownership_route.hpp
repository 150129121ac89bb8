#pragma once
// PATCH /v1/admin/app-ownership/{project_id} {"ownerUserId":"..."}: the admin key gives an App its
// owner (the user id App-scoped credentials are compared with). 200 {"app":{projectId, slug, name,
// ownerUserId}}. Gateway records keep their owners.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/project_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

inline constexpr std::size_t kMaxOwnerUserIdBytes = 512;

// The admin key alone (a credential, whatever it grants, is Forbidden); the owner trimmed, 1 to 512
// bytes without NUL, else Invalid "invalid ownerUserId"; NotFound for an unknown App.
asio::awaitable<Result<Json, ApiError>> assign_app_owner(const AppState& state, const net::HttpHeaders& headers,
                                                         router::Param<"project_id", Uuid> project_id,
                                                         router::JsonBody<AssignProjectOwner> body);

}  // namespace wexo::server::api
