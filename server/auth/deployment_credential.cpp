#include "server/auth/deployment_credential.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "common/crypto/hmac.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/codec.hpp"
#include "server/auth/token_digest.hpp"
#include "server/error/json_response.hpp"

namespace wexo::server::auth {

namespace {

struct DeploymentCredentialPayload {
  std::uint8_t version = 0;
  std::string deploymentId;
  std::string subject;
  std::string issuer;
  std::vector<std::string> operations;
  std::uint64_t issuedAt = 0;
  std::uint64_t expiresAt = 0;
};

struct ExchangedCredential {
  std::string credential;
  std::uint64_t expiresAt = 0;
};

}  // namespace
}  // namespace wexo::server::auth

template <>
struct wexo::json::RecordTraits<wexo::server::auth::DeploymentCredentialPayload> {
  using P = wexo::server::auth::DeploymentCredentialPayload;
  static constexpr std::string_view name = "DeploymentCredentialPayload";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{
      field("version", &P::version),    field("deploymentId", &P::deploymentId), field("subject", &P::subject),
      field("issuer", &P::issuer),      field("operations", &P::operations),     field("issuedAt", &P::issuedAt),
      field("expiresAt", &P::expiresAt)};
};

template <>
struct wexo::json::RecordTraits<wexo::server::auth::ExchangedCredential> {
  using E = wexo::server::auth::ExchangedCredential;
  static constexpr std::string_view name = "ExchangedCredential";
  static constexpr auto fields = std::tuple{field("credential", &E::credential), field("expiresAt", &E::expiresAt)};
};

namespace wexo::server::auth {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint8_t kPayloadVersion = 1;

// Whole seconds since the epoch, the fraction dropped; none before the epoch.
std::optional<std::uint64_t> unix_seconds(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::string signing_input(std::string_view payload_part) {
  std::string input(kCredentialTag);
  input += '.';
  input += payload_part;
  return input;
}

crypto::Sha256Digest sign(const DeploymentCredentialSigner& signer, std::string_view input) {
  return crypto::hmac_sha256(signer.key, as_bytes(input));
}

// The three dot-separated parts; none unless there are exactly three.
std::optional<std::array<std::string_view, 3>> split_credential(std::string_view text) {
  std::array<std::string_view, 3> parts;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if (i < 2) {
      if (dot == std::string_view::npos) return std::nullopt;
      parts[i] = text.substr(0, dot);
      text.remove_prefix(dot + 1);
    } else {
      if (dot != std::string_view::npos) return std::nullopt;
      parts[i] = text;
    }
  }
  return parts;
}

bool within_window(const DeploymentCredentialPayload& payload, std::uint64_t now) {
  return payload.issuedAt <= saturating_add(now, kCredentialClockSkewSeconds) && now < payload.expiresAt &&
         saturating_sub(payload.expiresAt, payload.issuedAt) <= kCredentialLifetimeSeconds;
}

}  // namespace

DeploymentCredentialSigner derive_credential_signing_key(std::string_view admin_key, std::string deployment_id) {
  return DeploymentCredentialSigner{std::move(deployment_id), derive_tagged_key(kCredentialSigningKeyTag, admin_key)};
}

Result<IssuedDeploymentCredential, ApiError> issue_deployment_credential(const DeploymentCredentialSigner& signer,
                                                                         const std::optional<DeploymentClaims>& claims,
                                                                         std::chrono::system_clock::time_point now) {
  if (!claims) return unexpected(ApiError::forbidden());
  const auto issued_at = unix_seconds(now);
  if (!issued_at || *issued_at > kMaxU64 - kCredentialLifetimeSeconds) return unexpected(ApiError::internal());
  const std::uint64_t expires_at = *issued_at + kCredentialLifetimeSeconds;
  if (expires_at > kMaxU64 / 1000) return unexpected(ApiError::internal());

  const DeploymentCredentialPayload payload{.version = kPayloadVersion,
                                            .deploymentId = signer.deployment_id,
                                            .subject = claims->subject,
                                            .issuer = claims->issuer,
                                            .operations = operation_names(claims->operations),
                                            .issuedAt = *issued_at,
                                            .expiresAt = expires_at};
  std::string credential = signing_input(base64_encode(json::encode_record(payload), Base64::url_safe_no_pad));
  const auto signature = sign(signer, credential);
  credential += '.';
  credential += base64_encode(signature, Base64::url_safe_no_pad);
  return IssuedDeploymentCredential{std::move(credential), expires_at * 1000};
}

Result<DeploymentClaims, ApiError> verify_deployment_credential(const DeploymentCredentialSigner& signer,
                                                                std::string_view presented,
                                                                std::chrono::system_clock::time_point now) {
  const auto refused = [] { return unexpected(ApiError::unauthorized()); };
  if (presented.size() > kMaxCredentialBytes) return refused();
  const auto parts = split_credential(presented);
  if (!parts || (*parts)[0] != kCredentialTag) return refused();
  const std::string_view payload_part = (*parts)[1];

  const auto signature = base64_decode((*parts)[2], Base64::url_safe_no_pad);
  if (!signature) return refused();
  const auto expected = sign(signer, signing_input(payload_part));
  if (!constant_time_eq(ByteView(expected), ByteView(*signature))) return refused();

  const auto payload_json = base64_decode(payload_part, Base64::url_safe_no_pad);
  if (!payload_json) return refused();
  auto payload = json::decode_record<DeploymentCredentialPayload>(to_string(*payload_json));
  if (!payload) return refused();

  const auto now_seconds = unix_seconds(now);
  if (!now_seconds) return unexpected(ApiError::internal());
  if (payload->version != kPayloadVersion || payload->deploymentId != signer.deployment_id ||
      !within_window(*payload, *now_seconds)) {
    return refused();
  }

  WEXO_TRY(auto subject, validate_claim_text(payload->subject));
  WEXO_TRY(auto issuer, validate_claim_text(payload->issuer));
  WEXO_TRY(auto operations, parse_credential_operations(payload->operations));
  std::sort(operations.begin(), operations.end());
  operations.erase(std::unique(operations.begin(), operations.end()), operations.end());
  if (operations.empty()) return refused();
  return DeploymentClaims{std::move(subject), std::move(issuer), std::move(operations)};
}

JsonResponse json_response_exchanged_credential(const IssuedDeploymentCredential& issued) {
  const ExchangedCredential body{issued.credential, issued.expires_at_ms};
  return json_text_into_response(json::encode_record(body));
}

}  // namespace wexo::server::auth
