/*
 * Asks an authority over HTTP whether an access token may perform an operation, and turns the
 * answer into DeploymentClaims. authorize encodes the request through the record traits, sends it
 * and sorts the status codes; a 2xx body goes on to claims_from_authority_reply. Transport
 * failures and unusable replies become DeploymentAuthorityUnavailable, which keeps Unauthorized
 * and Forbidden for refusals the authority itself gave.
 */
#include "server/auth/remote_access_token_authority.hpp"

#include "common/json/codec.hpp"

namespace wexo::server::auth {
namespace {
struct AccessTokenAuthorizationRequest {
  std::string deploymentId;
  std::string action;
};
}  // namespace
}  // namespace wexo::server::auth

// RecordTraits cannot be specialised from inside wexo::server::auth, so that namespace is closed
// here and reopened below. Both specialisations must come before the encode_record and
// decode_record calls that use them.
template <>
struct wexo::json::RecordTraits<wexo::server::auth::AccessTokenAuthorizationRequest> {
  using R = wexo::server::auth::AccessTokenAuthorizationRequest;
  static constexpr std::string_view name = "AccessTokenAuthorizationRequest";
  static constexpr auto fields = std::tuple{field("deploymentId", &R::deploymentId), field("action", &R::action)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::auth::AccessTokenAuthorizationResponse> {
  using R = wexo::server::auth::AccessTokenAuthorizationResponse;
  static constexpr std::string_view name = "AccessTokenAuthorizationResponse";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{optional("subject", &R::subject), optional("issuer", &R::issuer),
                 field("isAuthorized", &R::isAuthorized), with_default("allowedOperations", &R::allowedOperations)};
};

namespace wexo::server::auth {

Result<DeploymentClaims, ApiError> claims_from_authority_reply(std::string_view body) {
  const auto unavailable = [] { return unexpected(ApiError::deployment_authority_unavailable()); };
  auto reply = json::decode_record<AccessTokenAuthorizationResponse>(body);
  if (!reply) return unavailable();
  // The refusal is read before the subject, so a reply with isAuthorized false and no subject is
  // Forbidden, not an unavailable authority.
  if (!reply->isAuthorized) return unexpected(ApiError::forbidden());
  if (!reply->subject) return unavailable();
  auto subject = clean_claim_text(*reply->subject);
  if (!subject) return unavailable();
  // A missing issuer and one that clean_claim_text rejects both leave this empty and take the
  // default. The subject has no such fallback, since it is what an App's owner is compared with.
  std::optional<std::string> issuer;
  if (reply->issuer) issuer = clean_claim_text(*reply->issuer);
  return DeploymentClaims{std::move(*subject), issuer ? std::move(*issuer) : std::string(kDefaultAuthorityIssuer),
                          parse_allowed_operations(reply->allowedOperations)};
}

RemoteAccessTokenAuthority::RemoteAccessTokenAuthority(boost::asio::any_io_executor executor, std::string url,
                                                       std::string deployment_id,
                                                       std::chrono::milliseconds request_timeout)
    : url_(std::move(url)),
      deployment_id_(std::move(deployment_id)),
      request_timeout_(request_timeout),
      client_(std::move(executor), net::HttpClientOptions{.max_response_body = kMaxAuthorityReplyBytes}) {}

// The token is taken by value and so lives in the coroutine frame, but the members are reached
// through this object, which must outlive the awaited call.
boost::asio::awaitable<Result<DeploymentClaims, ApiError>> RemoteAccessTokenAuthority::authorize(
    std::string access_token, DeploymentOperation operation) const {
  const AccessTokenAuthorizationRequest body{deployment_id_, std::string(operation.name())};
  net::HttpClientRequest request = net::HttpClientRequest::json("POST", url_, json::encode_record(body));
  request.headers.set("authorization", "Bearer " + access_token);
  request.total_timeout = request_timeout_;
  auto response = co_await client_.send(std::move(request));
  if (!response) co_return unexpected(ApiError::deployment_authority_unavailable());
  const int status = response->status;
  if (status == 401) co_return unexpected(ApiError::unauthorized());
  if (status == 403) co_return unexpected(ApiError::forbidden());
  // Any other status outside 2xx, such as 302, 404 or 500, says nothing about the token and counts
  // as an unavailable authority. A 204 passes this test and is left to the body decoding.
  if (status < 200 || status > 299) co_return unexpected(ApiError::deployment_authority_unavailable());
  co_return claims_from_authority_reply(response->body);
}

}  // namespace wexo::server::auth
