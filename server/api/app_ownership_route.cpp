/*
 * Lets the admin key set the owner of an App, checking the trimmed user id before it is stored and
 * answering with the updated ownership view.
 */
#include "server/api/app_ownership_route.hpp"

#include <string>

#include "common/text/unicode.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

asio::awaitable<Result<Json, ApiError>> assign_app_owner(const AppState& state, const net::HttpHeaders& headers,
                                                         router::Param<"project_id", Uuid> project_id,
                                                         router::JsonBody<AssignProjectOwner> body) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, auth::DeploymentOperation::deployment_write));
  const std::string owner(trim_whitespace(body->owner_user_id));
  // The length is counted in bytes after trimming: 512 bytes pass, 513 do not, and a non-ASCII
  // character uses up several. White space alone trims to empty and is refused.
  if (owner.empty() || owner.size() > kMaxOwnerUserIdBytes || owner.find('\0') != std::string::npos) {
    co_return unexpected(ApiError::invalid("invalid ownerUserId"));
  }
  auto setting = state.database.set_project_owner(*project_id, owner);
  WEXO_CO_TRY(const db::ProjectRow app, co_await std::move(setting));
  Json out = Json::object();
  out["app"] = project_ownership_json(app);
  co_return out;
}

}  // namespace wexo::server::api
