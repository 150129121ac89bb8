#include "common/crypto/hmac.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <limits>

#include "common/crypto/openssl_failure.hpp"

namespace wexo::crypto {

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
  if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    // HMAC hashes an over-long key first; do it here because OpenSSL takes the length as int.
    Sha256Digest hashed_key = sha256(key);
    return hmac_sha256(hashed_key, data);
  }
  // OpenSSL wants a non-null key pointer even for an empty key.
  static const std::uint8_t no_key = 0;
  Sha256Digest tag;
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.empty() ? &no_key : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
           tag.data(), &size) == nullptr ||
      size != tag.size()) {
    detail::throw_openssl_failure("HMAC-SHA256 failed");
  }
  return tag;
}

}  // namespace wexo::crypto
