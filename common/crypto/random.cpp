/*
 * Fills buffers from OpenSSL's RAND_bytes, in pieces because that function takes its length as
 * int; random_bytes allocates and delegates to fill_random.
 */
#include "common/crypto/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <limits>

#include "common/crypto/openssl_failure.hpp"

namespace wexo::crypto {

Result<void, std::string> fill_random(std::span<std::uint8_t> out) {
  constexpr std::size_t kChunk = static_cast<std::size_t>(std::numeric_limits<int>::max());
  // A request of 3221225472 bytes takes two rounds, 2147483647 and then 1073741825. An empty span
  // skips the loop and succeeds.
  for (std::size_t offset = 0; offset < out.size(); offset += kChunk) {
    const std::size_t size = std::min(kChunk, out.size() - offset);
    if (RAND_bytes(out.data() + offset, static_cast<int>(size)) != 1) {
      return unexpected(detail::openssl_error_text("secure random source failed"));
    }
  }
  return {};
}

Result<Bytes, std::string> random_bytes(std::size_t size) {
  Bytes out(size);
  WEXO_CHECK(fill_random(out));
  return out;
}

}  // namespace wexo::crypto
