#include "server/auth/operator_credential.hpp"

#include <algorithm>

#include "common/crypto/sha.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::auth {

bool is_admin_key(std::string_view token, std::string_view admin_key) {
  const auto presented = crypto::sha256(as_bytes(token));
  const auto expected = crypto::sha256(as_bytes(admin_key));
  const bool equal = constant_time_eq(ByteView(presented), ByteView(expected));
  return equal && !token.empty() && !admin_key.empty();
}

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
