/*
 * Comparing SHA-256 digests gives the constant-time comparison two inputs of equal length,
 * whatever the key.
 */
#include "server/auth/admin_key.hpp"

#include "server/auth/token_digest.hpp"

namespace wexo::server::auth {

AdminKey::AdminKey(std::string_view key) : digest_(crypto::sha256(as_bytes(key))), empty_(key.empty()) {}

bool AdminKey::matches(std::string_view token) const { return matches(token, crypto::sha256(as_bytes(token))); }

bool AdminKey::matches(std::string_view token, const crypto::Sha256Digest& token_digest) const {
  const bool equal = constant_time_eq(ByteView(token_digest), ByteView(digest_));
  // An empty key and an empty token have equal digests, so equality alone would admit them.
  return equal && !token.empty() && !empty_;
}

}  // namespace wexo::server::auth
