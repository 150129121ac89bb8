/*
 * Writes and reads the fixed-layout key document by joining or matching constant byte runs around
 * the seed and the public key, with no general ASN.1 parser. Parsing checks size and constant
 * bytes first, then rebuilds the pair from the seed alone; the stored public key serves only for
 * comparison with the derived one.
 */
#include "common/crypto/ed25519_pkcs8.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/crypto/constant_time.hpp"

namespace wexo::crypto {
namespace {

// SEQUENCE(81) { INTEGER 1, SEQUENCE { OID 1.3.101.112 }, OCTET STRING(34) { OCTET STRING(32) seed } ...
constexpr std::array<std::uint8_t, 16> kV2Prefix = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                                    0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// ... [1] IMPLICIT BIT STRING(33) { 0 unused bits, public key } }
constexpr std::array<std::uint8_t, 3> kPublicKeyHeader = {0x81, 0x21, 0x00};
// The version 1 form: SEQUENCE(46) { INTEGER 0, the same algorithm, the same seed }.
constexpr std::array<std::uint8_t, 16> kV1Prefix = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                    0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// The offsets follow from the parts: the seed starts at 16, the public key header at 16 + 32 = 48
// and the public key at 48 + 3 = 51. The assertion below holds because 51 + 32 = 83, so a changed
// prefix that breaks the layout does not compile.
constexpr std::size_t kSeedOffset = kV2Prefix.size();
constexpr std::size_t kHeaderOffset = kSeedOffset + kEd25519SeedSize;
constexpr std::size_t kPublicKeyOffset = kHeaderOffset + kPublicKeyHeader.size();
static_assert(kPublicKeyOffset + kEd25519PublicKeySize == kEd25519Pkcs8V2Size);

// The size is tested before the comparison, so a short document gives false and is not read past
// its end.
bool starts_with(ByteView data, std::size_t offset, const auto& expected) {
  return data.size() >= offset + expected.size() && std::equal(expected.begin(), expected.end(), data.data() + offset);
}

}  // namespace

Bytes ed25519_pkcs8_v2_encode(const Ed25519KeyPair& pair) {
  Bytes document;
  // With the full size reserved, the inserts do not reallocate, so no outgrown buffer holding the
  // seed is left behind. The returned document contains the seed in the clear.
  document.reserve(kEd25519Pkcs8V2Size);
  document.insert(document.end(), kV2Prefix.begin(), kV2Prefix.end());
  document.insert(document.end(), pair.seed().begin(), pair.seed().end());
  document.insert(document.end(), kPublicKeyHeader.begin(), kPublicKeyHeader.end());
  document.insert(document.end(), pair.public_key().begin(), pair.public_key().end());
  return document;
}

Result<Ed25519KeyPair, std::string> ed25519_pkcs8_v2_parse(ByteView document) {
  // Version 1 is recognised first, by its 16 + 32 = 48 bytes and its own prefix, so that it gets
  // its own error text; the check below would call it malformed.
  if (document.size() == kV1Prefix.size() + kEd25519SeedSize && starts_with(document, 0, kV1Prefix)) {
    return unexpected(std::string(kPkcs8VersionOneRefused));
  }
  // The exact size makes the reads at fixed offsets below stay in bounds and also rules out
  // trailing bytes.
  if (document.size() != kEd25519Pkcs8V2Size || !starts_with(document, 0, kV2Prefix) ||
      !starts_with(document, kHeaderOffset, kPublicKeyHeader)) {
    return unexpected(std::string(kPkcs8Malformed));
  }
  Ed25519Seed seed;
  std::copy_n(document.data() + kSeedOffset, seed.size(), seed.begin());
  Ed25519KeyPair pair = Ed25519KeyPair::from_seed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  if (!constant_time_equals(pair.public_key(), ByteView(document.data() + kPublicKeyOffset, kEd25519PublicKeySize))) {
    return unexpected(std::string(kPkcs8KeyMismatch));
  }
  return pair;
}

}  // namespace wexo::crypto
