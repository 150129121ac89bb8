#include "server/auth/operator_credential.hpp"

#include <algorithm>

namespace wexo::server::auth {

bool is_admin_key(std::string_view token, const AdminKey& admin_key) { return admin_key.matches(token); }

bool is_admin_key(std::string_view token, std::string_view admin_key) { return AdminKey(admin_key).matches(token); }

Result<AuthorizedOperator, ApiError> identify_operator(std::string_view token, const DeploymentAuthority& authority,
                                                       std::chrono::system_clock::time_point now) {
  if (authority.admin_key && is_admin_key(token, *authority.admin_key)) return AuthorizedOperator::admin();
  if (!authority.credential_signer) return unexpected(ApiError::unauthorized());
  WEXO_TRY(auto claims, verify_deployment_credential(*authority.credential_signer, token, now));
  return AuthorizedOperator{std::move(claims)};
}

Result<AuthorizedOperator, ApiError> authorize_deployment_credential(std::string_view token,
                                                                     const DeploymentAuthority& authority,
                                                                     DeploymentOperation required,
                                                                     std::chrono::system_clock::time_point now) {
  WEXO_TRY(auto caller, identify_operator(token, authority, now));
  if (caller.is_admin()) return caller;
  const auto& operations = caller.claims->operations;
  const bool granted = std::any_of(operations.begin(), operations.end(),
                                   [required](DeploymentOperation held) { return held.covers(required); });
  if (!granted) return unexpected(ApiError::forbidden());
  return caller;
}

}  // namespace wexo::server::auth
