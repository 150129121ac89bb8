#pragma once
// The core of every operator check: is the presented bearer token the admin key, a deployment
// credential that grants the required operation, or neither?
//
//   auto token = authorization_token(request.headers);
//   WEXO_TRY(auto op, authorize_deployment_credential(token.value_or(""), state.deployment_authority,
//                                                     DeploymentOperation::project_write, clock.wall_now()));
//   if (!op.is_admin()) { /* compare op.claims->subject with the App's owner */ }

#include <chrono>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "server/auth/admin_key.hpp"
#include "server/auth/deployment_authority.hpp"
#include "server/auth/deployment_operation.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::auth {

// The caller an operator check let through: the admin (no claims) or a credential holder.
struct AuthorizedOperator {
  std::optional<DeploymentClaims> claims;  // none: the admin key

  static AuthorizedOperator admin() { return {}; }
  bool is_admin() const { return !claims.has_value(); }
};

// True when `token` is the admin key: AdminKey::matches, which compares SHA-256 digests in constant
// time. An empty token or an empty admin key never matches. The second form hashes the key first.
bool is_admin_key(std::string_view token, const AdminKey& admin_key);
bool is_admin_key(std::string_view token, std::string_view admin_key);

// Who the token is, before any operation is asked for: admin when it is the admin key; otherwise,
// without a credential signer, Unauthorized; else the claims of verify_deployment_credential at
// `now`, or its error unchanged.
Result<AuthorizedOperator, ApiError> identify_operator(std::string_view token, const DeploymentAuthority& authority,
                                                       std::chrono::system_clock::time_point now);

// identify_operator, then for a credential holder Forbidden when the credential grants neither
// `required` nor the write operation that covers it.
Result<AuthorizedOperator, ApiError> authorize_deployment_credential(std::string_view token,
                                                                     const DeploymentAuthority& authority,
                                                                     DeploymentOperation required,
                                                                     std::chrono::system_clock::time_point now);

}  // namespace wexo::server::auth
