#include "server/auth/operator_guards.hpp"

#include <string>

#include "server/auth/token_digest.hpp"

namespace wexo::server::auth {

namespace {

Result<AuthorizedOperator, ApiError> authorize_presented(const DeploymentAuthority& authority,
                                                         const net::HttpHeaders& headers,
                                                         DeploymentOperation required) {
  const std::optional<std::string> token = authorization_token(headers);
  if (!token) return unexpected(ApiError::unauthorized());
  return authorize_deployment_credential(*token, authority, required, authority.now());
}

}  // namespace

Result<AuthorizedOperator, ApiError> require_operator(const AppState& state, const net::HttpHeaders& headers,
                                                      DeploymentOperation required) {
  return authorize_presented(state.deployment_authority, headers, required);
}

Result<AuthorizedOperator, ApiError> require_project_operator(const std::optional<std::string>& owner_id,
                                                              const DeploymentAuthority& authority,
                                                              const net::HttpHeaders& headers,
                                                              DeploymentOperation required) {
  WEXO_TRY(auto caller, authorize_presented(authority, headers, required));
  if (caller.is_admin()) return caller;
  std::optional<std::string_view> owner;
  if (owner_id) owner = *owner_id;
  WEXO_CHECK(authorize_deployment_operation(caller.claims, required, owner));
  return caller;
}

asio::awaitable<Result<db::ProjectRecord, ApiError>> authorize_project_by_slug(std::string_view slug,
                                                                               const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               bool write) {
  // No credential, no lookup: slugs cannot be probed without one.
  if (!authorization_token(headers)) co_return unexpected(ApiError::unauthorized());
  auto loading = state.database.get_project_by_slug(std::string(slug));
  WEXO_CO_TRY(auto project, co_await std::move(loading));
  const DeploymentOperation required = write ? DeploymentOperation::project_write : DeploymentOperation::project_read;
  WEXO_CO_CHECK(require_project_operator(project.owner_user_id, state.deployment_authority, headers, required));
  co_return project;
}

asio::awaitable<Result<db::ProjectRecord, ApiError>> authorize_project_by_id(Uuid id, const AppState& state,
                                                                             const net::HttpHeaders& headers,
                                                                             DeploymentOperation required) {
  // No credential, no lookup: App ids cannot be probed without one.
  if (!authorization_token(headers)) co_return unexpected(ApiError::unauthorized());
  auto loading = state.database.get_project(id);
  WEXO_CO_TRY(auto project, co_await std::move(loading));
  WEXO_CO_CHECK(require_project_operator(project.owner_user_id, state.deployment_authority, headers, required));
  co_return project;
}

Result<void, ApiError> require_admin_operator(const AppState& state, const net::HttpHeaders& headers,
                                              DeploymentOperation required) {
  WEXO_TRY(auto caller, require_operator(state, headers, required));
  if (!caller.is_admin()) return unexpected(ApiError::forbidden());
  return {};
}

}  // namespace wexo::server::auth
