/*
 * Turns request headers into an admitted caller or an error, in two stages that the guards share.
 * authorize_presented settles who is calling and whether the credential grants the operation, then
 * check_owner ties a credential holder to one App. Where the App must first be loaded, the
 * database lookup sits between the two stages, because the owner is known only from the row. A
 * failure at one stage returns at once, so the later ones do not run.
 */
#include "server/auth/operator_guards.hpp"

#include <string>

#include "server/auth/token_digest.hpp"

namespace wexo::server::auth {

namespace {

Result<AuthorizedOperator, ApiError> authorize_presented(const DeploymentAuthority& authority,
                                                         const net::HttpHeaders& headers,
                                                         DeploymentOperation required) {
  const std::optional<std::string> token = authorization_token(headers);
  // A missing token ends here, so the credential check below is given non-empty text:
  // authorization_token yields none rather than an empty token.
  if (!token) return unexpected(ApiError::unauthorized());
  return authorize_deployment_credential(*token, authority, required, authority.now());
}

// The owner rule for a caller authorize_presented let through.
Result<void, ApiError> check_owner(const AuthorizedOperator& caller, const std::optional<std::string>& owner_id,
                                   DeploymentOperation required) {
  // The admin carries no claims to compare, so it must leave before the owner check; this is also
  // how an App without an owner stays reachable with the admin key.
  if (caller.is_admin()) return {};
  std::optional<std::string_view> owner;
  // An absent owner stays an empty optional instead of becoming an empty string, which keeps "no
  // owner" distinct from an owner id. The view borrows from owner_id, which outlives the call
  // below.
  if (owner_id) owner = *owner_id;
  return authorize_deployment_operation(caller.claims, required, owner);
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
  WEXO_CHECK(check_owner(caller, owner_id, required));
  return caller;
}

// An asio awaitable starts only when it is awaited, and this coroutine holds a view and
// references, so the caller must keep the slug's characters, state and headers alive until it
// completes.
asio::awaitable<Result<db::ProjectRecord, ApiError>> authorize_project_by_slug(std::string_view slug,
                                                                               const AppState& state,
                                                                               const net::HttpHeaders& headers,
                                                                               bool write) {
  // The caller first, then the App: slugs cannot be probed without a credential that grants the
  // operation.
  const DeploymentOperation required = write ? DeploymentOperation::project_write : DeploymentOperation::project_read;
  WEXO_CO_TRY(const auto caller, authorize_presented(state.deployment_authority, headers, required));
  auto loading = state.database.get_project_by_slug(std::string(slug));
  WEXO_CO_TRY(auto project, co_await std::move(loading));
  WEXO_CO_CHECK(check_owner(caller, project.owner_user_id, required));
  co_return project;
}

asio::awaitable<Result<db::ProjectRecord, ApiError>> authorize_project_by_id(Uuid id, const AppState& state,
                                                                             const net::HttpHeaders& headers,
                                                                             DeploymentOperation required) {
  // The caller first, then the App: App ids cannot be probed without a credential.
  WEXO_CO_TRY(const auto caller, authorize_presented(state.deployment_authority, headers, required));
  auto loading = state.database.get_project(id);
  WEXO_CO_TRY(auto project, co_await std::move(loading));
  WEXO_CO_CHECK(check_owner(caller, project.owner_user_id, required));
  co_return project;
}

Result<void, ApiError> require_admin_operator(const AppState& state, const net::HttpHeaders& headers,
                                              DeploymentOperation required) {
  // A credential without the required grant already fails here; one that has the grant gets
  // through and is turned away by the next check, so both end as Forbidden.
  WEXO_TRY(auto caller, require_operator(state, headers, required));
  if (!caller.is_admin()) return unexpected(ApiError::forbidden());
  return {};
}

}  // namespace wexo::server::auth
