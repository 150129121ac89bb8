#pragma once
// The access-token authority: the outside service that knows the operators of one hosted deployment
// and says whether an access token may perform an operation there.
//
//   WEXO_CO_TRY(auto claims, co_await authority.authorize(token, DeploymentOperation::project_read));
//
// The remote implementation is in remote_access_token_authority.hpp; the DeploymentAuthority that the
// Server state holds is in deployment_authority.hpp.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "common/result.hpp"
#include "server/auth/deployment_operation.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::auth {

class AccessTokenAuthority {
 public:
  virtual ~AccessTokenAuthority() = default;
  // The claims of `access_token` for `operation`: Forbidden, Unauthorized or
  // DeploymentAuthorityUnavailable on failure. The authority's own reply text is never passed on.
  virtual boost::asio::awaitable<Result<DeploymentClaims, ApiError>> authorize(std::string access_token,
                                                                               DeploymentOperation operation) const = 0;
};

// No authority configured: every request is Forbidden.
class NoAccessTokenAuthority final : public AccessTokenAuthority {
 public:
  boost::asio::awaitable<Result<DeploymentClaims, ApiError>> authorize(std::string access_token,
                                                                       DeploymentOperation operation) const override;
};

}  // namespace wexo::server::auth
