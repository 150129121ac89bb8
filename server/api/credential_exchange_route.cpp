#include "server/api/credential_exchange_route.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "server/api/gateway_enrollment.hpp"
#include "server/auth/deployment_credential.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::api {

asio::awaitable<Result<JsonResponse, ApiError>> exchange_access_token(const AppState& state,
                                                                      const net::HttpHeaders& headers) {
  std::optional<std::string> token = auth::project_api_key_token(headers);
  if (!token) co_return unexpected(ApiError::unauthorized());
  const auth::DeploymentAuthority& authority = state.deployment_authority;
  if (!authority.credential_signer || !authority.access_token_authority) co_return unexpected(ApiError::forbidden());
  auto authorizing =
      authority.access_token_authority->authorize(std::move(*token), auth::DeploymentOperation::project_read);
  WEXO_CO_TRY(const auth::DeploymentClaims claims, co_await std::move(authorizing));
  const auto grants = [&claims](auth::DeploymentOperation operation) {
    return std::find(claims.operations.begin(), claims.operations.end(), operation) != claims.operations.end();
  };
  if (!grants(auth::DeploymentOperation::project_read) && !grants(auth::DeploymentOperation::project_write)) {
    co_return unexpected(ApiError::forbidden());
  }
  // These subjects name the admin key's and the guest Apps' records: no user may act as them.
  if (is_reserved_owner(claims.subject)) co_return unexpected(ApiError::forbidden());
  WEXO_CO_TRY(const auth::IssuedDeploymentCredential issued,
              auth::issue_deployment_credential(*authority.credential_signer, claims, authority.now()));
  co_return auth::json_response_exchanged_credential(issued);
}

}  // namespace wexo::server::api
