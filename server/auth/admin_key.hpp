#pragma once
// The configured admin key, held as its SHA-256 digest: taken once when the settings load, so that
// checking a presented token hashes only the token.
//
//   const AdminKey admin(config.admin_key);
//   if (admin.matches(token)) { /* the admin */ }

#include <string_view>

#include "common/crypto/sha.hpp"

namespace wexo::server::auth {

class AdminKey {
 public:
  explicit AdminKey(std::string_view key);

  // True when `token` is the key. The token's digest is compared with the key's in constant time,
  // so the time taken reveals neither where they differ nor the key's length. An empty token or an
  // empty key never matches.
  bool matches(std::string_view token) const;
  // The same with the token's SHA-256 already worked out (`token_digest`, as presented_token_digests
  // gives it), so that nothing is hashed here.
  bool matches(std::string_view token, const crypto::Sha256Digest& token_digest) const;

 private:
  crypto::Sha256Digest digest_;
  bool empty_;
};

}  // namespace wexo::server::auth
