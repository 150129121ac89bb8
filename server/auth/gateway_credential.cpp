#include "server/auth/gateway_credential.hpp"

#include <chrono>

#include <fmt/format.h>

#include "common/text/unicode.hpp"
#include "common/token_prefixes.hpp"
#include "common/uuid.hpp"
#include "server/auth/presented_secret_memo.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::auth {

namespace {

constexpr std::size_t kShortestCredential = 48;
constexpr std::size_t kLongestCredential = 256;
constexpr std::size_t kDisplayedPrefix = 20;

// The digest of the device token this thread was asked about last: an Agent Gateway presents the
// same token on every upload it makes, and its SHA-256 was most of an upload route's own work
// before its body.
thread_local PresentedSecretMemo<crypto::Sha256Digest> last_digest;

}  // namespace

crypto::Sha256Digest gateway_credential_digest(std::string_view pepper, std::string_view credential) {
  return last_digest.digests(pepper, credential,
                             [&] { return tagged_sha256(kGatewayCredentialTag, pepper, credential); });
}

db::IssuedGatewayCredential issue_gateway_credential(std::string_view pepper) {
  db::IssuedGatewayCredential issued;
  issued.token = std::string(kGatewayCredentialPrefix)
                     .append(Uuid::new_v4().to_simple_string())
                     .append(Uuid::new_v4().to_simple_string());
  issued.token_prefix = issued.token.substr(0, kDisplayedPrefix);
  issued.token_hash = gateway_credential_digest(pepper, issued.token);
  issued.expires_at = std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now()) +
                      std::chrono::seconds(kGatewayCredentialLifetimeSeconds);
  return issued;
}

Result<std::string, ApiError> validate_gateway_credential_format(std::string_view presented) {
  const std::string_view credential = trim_whitespace(presented);
  if (!credential.starts_with(kGatewayCredentialPrefix)) {
    return unexpected(
        ApiError::invalid(fmt::format("agent gateway credential must start with {}", kGatewayCredentialPrefix)));
  }
  if (!is_prefixed_credential(credential, kGatewayCredentialPrefix, kShortestCredential, kLongestCredential)) {
    return unexpected(ApiError::invalid("agent gateway credential is invalid"));
  }
  return std::string(credential);
}

Result<crypto::Sha256Digest, ApiError> presented_gateway_credential_digest(const AppState& state,
                                                                           const net::HttpHeaders& headers) {
  // The "Bearer"-only rule of the project keys: readable bytes, exact scheme, a non-empty token.
  const std::optional<std::string> presented = project_api_key_token(headers);
  if (!presented) return unexpected(ApiError::unauthorized());
  auto credential = validate_gateway_credential_format(*presented);
  if (!credential) return unexpected(std::move(credential).error());
  return gateway_credential_digest(state.config->api_key_pepper, *credential);
}

asio::awaitable<Result<std::string, ApiError>> authenticate_gateway_credential(const AppState& state,
                                                                               const net::HttpHeaders& headers) {
  WEXO_CO_TRY(const crypto::Sha256Digest digest, presented_gateway_credential_digest(state, headers));
  WEXO_CO_TRY(std::optional<std::string> gateway_id, co_await state.database.touch_gateway_credential(digest));
  if (!gateway_id) co_return unexpected(ApiError::forbidden());
  co_return std::move(*gateway_id);
}

}  // namespace wexo::server::auth
