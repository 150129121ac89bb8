#pragma once
// Encryption of provider connection secrets at rest: AES-256-GCM under a key derived from the
// provider secret key setting, stored as padded standard base64 of nonce (12) || ciphertext || tag (16).
// An n-byte plaintext is stored in 4 x ceil((n + 28) / 3) characters (40 for the empty text).

#include <string>
#include <string_view>

#include "common/crypto/aes_gcm.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::auth {

inline constexpr const char* kProviderSecretInvalid = "provider secret is invalid";

// SHA-256(provider-secret-key tag || 0x00 || setting).
crypto::Aes256Key derive_provider_secret_key(std::string_view provider_secret_key);

// The stored text of `plaintext` under a fresh random nonce; Internal when the random source or the
// cipher fails. The plaintext never appears in an error.
Result<std::string, ApiError> encrypt_provider_secret(std::string_view plaintext, std::string_view provider_secret_key);

// The plaintext of a stored text. Every failure (not canonical padded base64, shorter than 28 bytes,
// failing authentication, not UTF-8) is Invalid "provider secret is invalid".
Result<std::string, ApiError> decrypt_provider_secret(std::string_view stored, std::string_view provider_secret_key);

}  // namespace wexo::server::auth
