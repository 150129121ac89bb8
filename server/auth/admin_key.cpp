#include "server/auth/admin_key.hpp"

#include "server/auth/token_digest.hpp"

namespace wexo::server::auth {

AdminKey::AdminKey(std::string_view key) : digest_(crypto::sha256(as_bytes(key))), empty_(key.empty()) {}

bool AdminKey::matches(std::string_view token) const {
  const auto presented = crypto::sha256(as_bytes(token));
  const bool equal = constant_time_eq(ByteView(presented), ByteView(digest_));
  return equal && !token.empty() && !empty_;
}

}  // namespace wexo::server::auth
