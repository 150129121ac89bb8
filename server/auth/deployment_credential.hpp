#pragma once
// Deployment credentials: short-lived, self-contained, signed texts that a caller receives in exchange
// for an access token of the deployment's access-token authority, and then presents as its bearer
// token until they expire, 300 seconds after issue. Checked locally, without asking the authority.
//
// Wire form: <credential tag> "." <payload> "." <signature>, where the payload is the compact JSON
// {"version":1,"deploymentId":..,"subject":..,"issuer":..,"operations":[..],"issuedAt":s,"expiresAt":s}
// and the signature is HMAC-SHA256 over the first two parts with their full stop, both in unpadded
// URL-safe base64.
//
// The current time is passed in (the system clock at the moment of the request: Clock::wall_now()).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto/sha.hpp"
#include "common/result.hpp"
#include "server/auth/deployment_operation.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::auth {

inline constexpr std::uint64_t kCredentialLifetimeSeconds = 300;
inline constexpr std::uint64_t kCredentialClockSkewSeconds = 60;
inline constexpr std::size_t kMaxCredentialBytes = 8192;

// The Server's deployment id and the HMAC key credentials are signed with. Exists only when an
// access-token authority is configured.
struct DeploymentCredentialSigner {
  std::string deployment_id;
  crypto::Sha256Digest key{};
};

// The signer of a deployment: key = SHA-256(credential-signing-key tag || 0x00 || admin key), so a new
// admin key ends every credential in circulation.
DeploymentCredentialSigner derive_credential_signing_key(std::string_view admin_key, std::string deployment_id);

struct IssuedDeploymentCredential {
  std::string credential;
  std::uint64_t expires_at_ms = 0;  // (issuedAt + 300) x 1000
};

// A credential for `claims`: Forbidden when the claims are absent (the admin key has nothing to
// exchange); Internal for a clock before the epoch or time arithmetic that would overflow.
Result<IssuedDeploymentCredential, ApiError> issue_deployment_credential(const DeploymentCredentialSigner& signer,
                                                                         const std::optional<DeploymentClaims>& claims,
                                                                         std::chrono::system_clock::time_point now);

// The claims of a presented credential, their operations sorted and free of duplicates. Every fault
// of the credential (length, format, signature, payload, deployment, time window, subject, issuer,
// operations) is Unauthorized, told apart from nothing else; a clock before the epoch is Internal.
Result<DeploymentClaims, ApiError> verify_deployment_credential(const DeploymentCredentialSigner& signer,
                                                                std::string_view presented,
                                                                std::chrono::system_clock::time_point now);

// Status 200 with {"credential":"...","expiresAt":<ms>}.
JsonResponse json_response_exchanged_credential(const IssuedDeploymentCredential& issued);

}  // namespace wexo::server::auth
