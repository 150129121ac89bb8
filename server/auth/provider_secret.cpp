/*
 * Seals provider secrets into storable text and opens them again, deriving the key afresh from the
 * setting in both directions. Texts sealed under one setting therefore fail to open once the
 * setting changes.
 */
#include "server/auth/provider_secret.hpp"

#include "common/encoding/base64.hpp"
#include "common/text/unicode.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::auth {

crypto::Aes256Key derive_provider_secret_key(std::string_view provider_secret_key) {
  return derive_tagged_key(kProviderSecretKeyTag, provider_secret_key);
}

Result<std::string, ApiError> encrypt_provider_secret(std::string_view plaintext,
                                                      std::string_view provider_secret_key) {
  const auto key = derive_provider_secret_key(provider_secret_key);
  auto box = crypto::aes256_gcm_seal_box(key, as_bytes(plaintext));
  if (!box) return unexpected(ApiError::internal());
  // For example, a 5-byte plaintext makes a box of 12 + 5 + 16 = 33 bytes, stored as 44
  // characters.
  return base64_encode(*box, Base64::standard);
}

Result<std::string, ApiError> decrypt_provider_secret(std::string_view stored, std::string_view provider_secret_key) {
  const auto invalid = [] { return unexpected(ApiError::invalid(kProviderSecretInvalid)); };
  const auto box = base64_decode(stored, Base64::standard);
  if (!box) return invalid();
  const auto key = derive_provider_secret_key(provider_secret_key);
  auto plaintext = crypto::aes256_gcm_open_box(key, *box);
  if (!plaintext) return invalid();
  std::string text = to_string(*plaintext);
  // Encryption accepts arbitrary bytes, so a box can pass authentication and still not hold UTF-8.
  if (!is_valid_utf8(text)) return invalid();
  return text;
}

}  // namespace wexo::server::auth
