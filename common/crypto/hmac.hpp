#pragma once
// HMAC-SHA256 (RFC 2104) on OpenSSL. Compare tags with constant_time_equals, never with ==.

#include "common/bytes.hpp"
#include "common/crypto/sha.hpp"

namespace wexo::crypto {

// The 32-byte tag of `data` under `key` (any key length). Cannot fail in normal operation; an
// OpenSSL internal fault throws std::runtime_error.
Sha256Digest hmac_sha256(ByteView key, ByteView data);

}  // namespace wexo::crypto
