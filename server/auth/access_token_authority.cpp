/*
 * Neither argument is read; the refusal arrives through co_await, as with any other authority.
 */
#include "server/auth/access_token_authority.hpp"

namespace wexo::server::auth {

boost::asio::awaitable<Result<DeploymentClaims, ApiError>> NoAccessTokenAuthority::authorize(
    std::string, DeploymentOperation) const {
  co_return unexpected(ApiError::forbidden());
}

}  // namespace wexo::server::auth
