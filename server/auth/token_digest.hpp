#pragma once
// Token digests and the bearer token of a request.
//
// The Server never stores a bearer secret in the clear: every presented token (project API keys,
// Agent Gateway credentials and enrollment tokens, guest claim tokens) is reduced to a salted,
// domain-separated SHA-256 digest before it is stored or looked up:
//
//   crypto::Sha256Digest digest = tagged_sha256(kProjectApiKeyTag, config.api_key_pepper, presented);
//
// Each role has its own hash-domain tag below. The tags are part of every stored digest: never change
// one (add a new version instead).

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/crypto/sha.hpp"
#include "common/net/http_headers.hpp"
#include "common/token_prefixes.hpp"

namespace wexo::server::auth {

// ---- Hash-domain tags (fixed for the life of the stored data; pairwise distinct) ----------------
inline constexpr std::string_view kProjectApiKeyTag = "wexo-project-api-key-v1";
inline constexpr std::string_view kGatewayCredentialTag = "wexo-agent-gateway-credential-v1";
inline constexpr std::string_view kGatewayEnrollmentTag = "wexo-agent-gateway-enrollment-v1";
inline constexpr std::string_view kGuestClaimTag = "wexo-guest-claim-v1";
inline constexpr std::string_view kGuestClaimTokenTag = "wexo-guest-claim-token-v1";
inline constexpr std::string_view kGuestProjectKeyTag = "wexo-guest-project-key-v1";
inline constexpr std::string_view kProviderSecretKeyTag = "wexo-provider-secret-key-v1";
inline constexpr std::string_view kCredentialSigningKeyTag = "wexo-deployment-credential-signing-key-v1";
// Names the evidence digest of an uploaded runtime comparison (not a token digest).
inline constexpr std::string_view kRuntimeComparisonTag = "wexo-runtime-comparison-v1";
// Names the ids derived for the traces of gateway runtimes (runtime_trace_id; not a token digest).
inline constexpr std::string_view kRuntimeTraceIdTag = "wexo-runtime-trace-v1";
// The first part of every deployment credential (holds no full stop).
inline constexpr std::string_view kCredentialTag = "wexo-dc1";

static_assert(kProjectApiKeyTag.size() == 23);
static_assert(kGatewayCredentialTag.size() == 32);
static_assert(kGatewayEnrollmentTag.size() == 32);
static_assert(kGuestClaimTag.size() == 19);
static_assert(kGuestClaimTokenTag.size() == 25);
static_assert(kGuestProjectKeyTag.size() == 25);
static_assert(kProviderSecretKeyTag.size() == 27);
static_assert(kCredentialSigningKeyTag.size() == 41);
static_assert(kRuntimeComparisonTag.size() == 26);
static_assert(kRuntimeTraceIdTag.size() == 21);
static_assert(kCredentialTag.size() == 8 && kCredentialTag.find('.') == std::string_view::npos);

// The token prefixes live in common/token_prefixes.hpp, next to the other kinds.

// SHA-256 over tag || 0x00 || key || 0x00 || token, in one streaming pass. Key and token may be empty
// (their separators are still hashed).
crypto::Sha256Digest tagged_sha256(std::string_view tag, std::string_view key, std::string_view token);

// The two digests a presented bearer token is checked by: its SHA-256, which the admin key's digest
// is compared with (AdminKey::matches), and its project-key digest under `pepper`
// (tagged_sha256(kProjectApiKeyTag, pepper, token)), which the project keys are looked up by.
struct PresentedTokenDigests {
  crypto::Sha256Digest plain;
  crypto::Sha256Digest project_key;

  bool operator==(const PresentedTokenDigests&) const = default;
};

// The digests of `token`, remembered per thread for the last token and pepper it was asked about:
// an App's client presents the same key on every call, and the two hashes were most of checking
// who it is. Only the digests of that one token are kept; whether its key is still active is asked
// of the invocation reads every time. The token is compared with the remembered one in constant
// time (different lengths are unequal at once), as the timing may tell nothing of a token another
// caller presented.
PresentedTokenDigests presented_token_digests(std::string_view pepper, std::string_view token);

// SHA-256 over tag || 0x00 || secret: the derivation of a key from a configured secret text (the
// credential signing key, the provider secret key).
crypto::Sha256Digest derive_tagged_key(std::string_view tag, std::string_view secret);

// Equal length and equal bytes, in time that does not depend on where the first difference lies
// (different lengths are unequal at once).
bool constant_time_eq(std::string_view a, std::string_view b) noexcept;
bool constant_time_eq(ByteView a, ByteView b) noexcept;

// Two lower-case hexadecimal digits per byte, most significant nibble first.
std::string hex_lower(ByteView bytes);

// The bearer token of the first `authorization` header: "Wexo <token>" or "Bearer <token>" (schemes
// case-sensitive, one space after the scheme, the token trimmed of spaces and tabs). None when the
// header is missing or empty, holds a byte other than visible ASCII or tab, names another scheme, or
// leaves an empty token.
std::optional<std::string> authorization_token(const net::HttpHeaders& headers);
// The same for the header's value alone.
std::optional<std::string> bearer_token_of(std::string_view header_value);

// The project API key of the first `authorization` header: "Bearer <key>" alone (the Server's own
// scheme word never carries project keys), with the same byte and trimming rules. No check of the
// key's form: any non-empty text after the scheme is the key.
std::optional<std::string> project_api_key_token(const net::HttpHeaders& headers);
// The same for the header's value alone.
std::optional<std::string> project_api_key_of(std::string_view header_value);

// The deterministic guest tokens of a seed (the token the guest presented) under the pepper:
// prefix + hex_lower(tagged_sha256(tag, pepper, seed)), 72 characters.
std::string derive_guest_claim_token(std::string_view seed, std::string_view pepper);
std::string derive_guest_project_key(std::string_view seed, std::string_view pepper);

}  // namespace wexo::server::auth
