#pragma once
// The HTTP access-token authority: one POST per authorize() call, no retry, nothing cached.
//
//   POST <url as configured>
//   Authorization: Bearer <access token>
//   Content-Type: application/json
//   {"deploymentId":"dep_...","action":"project:read"}
//
// The client verifies the peer and its host name (plain http only where the settings allow it, on
// loopback), never follows a redirect (it could carry the bearer token elsewhere), and bounds the
// whole exchange, reply body included, by the request timeout.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/http_client.hpp"
#include "server/auth/access_token_authority.hpp"

namespace wexo::server::auth {

// The reply that authorize() reads, after a 2xx status (unknown keys are skipped).
struct AccessTokenAuthorizationResponse {
  std::optional<std::string> subject;
  std::optional<std::string> issuer;
  bool isAuthorized = false;
  std::vector<std::string> allowedOperations;
};

// The claims of a 2xx reply body: Forbidden when not authorised; DeploymentAuthorityUnavailable for an
// invalid body or an unusable subject; an unusable issuer becomes "access-token-authority".
Result<DeploymentClaims, ApiError> claims_from_authority_reply(std::string_view body);

inline constexpr std::string_view kDefaultAuthorityIssuer = "access-token-authority";
// Authority replies are small; a larger body is refused as an unavailable authority.
inline constexpr std::size_t kMaxAuthorityReplyBytes = 1024 * 1024;

class RemoteAccessTokenAuthority final : public AccessTokenAuthority {
 public:
  RemoteAccessTokenAuthority(boost::asio::any_io_executor executor, std::string url, std::string deployment_id,
                             std::chrono::milliseconds request_timeout);

  boost::asio::awaitable<Result<DeploymentClaims, ApiError>> authorize(std::string access_token,
                                                                       DeploymentOperation operation) const override;

  const std::string& url() const { return url_; }
  const std::string& deployment_id() const { return deployment_id_; }
  std::chrono::milliseconds request_timeout() const { return request_timeout_; }

 private:
  std::string url_;
  std::string deployment_id_;
  std::chrono::milliseconds request_timeout_;
  net::HttpClient client_;
};

}  // namespace wexo::server::auth
