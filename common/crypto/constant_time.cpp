/*
 * Settles lengths and empty input first, then leaves the byte comparison to OpenSSL's
 * CRYPTO_memcmp; the text overload forwards to the byte one.
 */
#include "common/crypto/constant_time.hpp"

#include <openssl/crypto.h>

namespace wexo::crypto {

bool constant_time_equals(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so it does not reach CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constant_time_equals(std::string_view a, std::string_view b) noexcept {
  return constant_time_equals(as_bytes(a), as_bytes(b));
}

}  // namespace wexo::crypto
