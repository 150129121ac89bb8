/*
 * Derives a repeatable UUID from three strings by hashing them under a fixed tag.
 */
#include "server/telemetry/runtime_trace_id.hpp"

#include "common/bytes.hpp"
#include "common/crypto/sha.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::telemetry {

Uuid runtime_trace_id(std::string_view kind, std::string_view scope, std::string_view key) {
  static constexpr std::uint8_t kZero = 0;
  const ByteView separator(&kZero, 1);
  // The zero bytes keep neighbouring parts apart: "ab" with "c" hashes differently from "a" with
  // "bc".
  crypto::Sha256 hasher;
  hasher.update(as_bytes(auth::kRuntimeTraceIdTag)).update(separator).update(as_bytes(kind)).update(separator);
  hasher.update(as_bytes(scope)).update(separator).update(as_bytes(key));
  auto digest = hasher.finish();
  // Only the marker bits change: 0xA7 becomes 0x57 here, and 0xF1 becomes 0xB1 below.
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
  return *Uuid::from_slice(ByteView(digest.data(), 16));
}

}  // namespace wexo::server::telemetry
