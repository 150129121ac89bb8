/*
 * Checks Ed25519 signing, verification and the fixed 83-byte key document against published
 * vectors, round trips and damaged input. A key pair comes from a seed, from a parsed document or
 * from the generator, and all of them sign and verify through the same calls. Parsing
 * distinguishes three refusals: a version 1 document, a public key that does not belong to the
 * seed, and any other malformed structure.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/crypto/ed25519.hpp"
#include "common/crypto/ed25519_pkcs8.hpp"
#include "tests/common/hex_for_tests.hpp"

namespace wexo::crypto {
namespace ed25519_test {

using wexo::testing::array_from_hex;
using wexo::testing::from_hex;
using wexo::testing::to_hex;

// Unpadded base64url, enough to state the expected texts of the vectors.
template <typename Range>
std::string base64url(const Range& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // Bits already written stay in the buffer and may be shifted out at the top; that is harmless,
    // since the value is unsigned and the mask below picks six bits.
    buffer = (buffer << 8) | b;
    bits += 8;
    // Emits the highest unread six bits first. The single byte 0x72 gives 28, which is "c", and
    // leaves the two bits 10.
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 63]);
    }
  }
  // Pads the leftover with zero bits on the right: for 0x72 the bits 10 become 100000, or 32, so
  // the text is "cg".
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

// RFC 8032 section 7.1, test 2.
constexpr std::string_view kSeedHex = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
// The public key that belongs to the seed above; the parser checks that the two match.
constexpr std::string_view kPublicKeyHex = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view kV2PrefixHex = "3051020101300506032b657004220420";
constexpr std::string_view kV1PrefixHex = "302e020100300506032b657004220420";

// Joins the parts in order: a 16-byte prefix, the 32-byte seed, 3 bytes in between and the 32-byte
// public key, 83 in all. Passing another key gives a document that is well formed but
// inconsistent.
Bytes v2_document(std::string_view public_key_hex = kPublicKeyHex) {
  return from_hex(std::string(kV2PrefixHex) + std::string(kSeedHex) + "812100" + std::string(public_key_hex));
}

TEST(CryptoEd25519, Rfc8032TestTwoThroughTheVersionTwoDocument) {
  const Bytes document = v2_document();
  ASSERT_EQ(document.size(), kEd25519Pkcs8V2Size);
  const auto pair = ed25519_pkcs8_v2_parse(document);
  ASSERT_TRUE(pair.has_value()) << pair.error();
  EXPECT_EQ(base64url(pair->public_key()), "PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zgw");
  // Ed25519 signatures are deterministic, so the result can be compared with a fixed text.
  const Ed25519Signature signature = pair->sign(Bytes{0x72});
  EXPECT_EQ(base64url(signature),
            "kqAJqfDUyrhyDoILX2QlQKKye1QWUD-Ps3YiI-vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA");
  EXPECT_TRUE(ed25519_verify(pair->public_key(), Bytes{0x72}, signature));
  // The document round-trips byte for byte.
  EXPECT_EQ(ed25519_pkcs8_v2_encode(*pair), document);
}

TEST(CryptoEd25519, Rfc8032TestOneEmptyMessage) {
  const auto seed = array_from_hex<Ed25519Seed>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const Ed25519KeyPair pair = Ed25519KeyPair::from_seed(seed);
  EXPECT_EQ(to_hex(pair.public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The pair and the free function must derive the same public key from one seed.
  EXPECT_EQ(pair.public_key(), ed25519_public_key(seed));
  EXPECT_EQ(pair.seed(), seed);
  const Ed25519Signature signature = pair.sign(as_bytes(""));
  EXPECT_EQ(
      to_hex(signature),
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
      "24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(pair.public_key(), as_bytes(""), signature));
  // An empty buffer (no storage at all) is the same empty message.
  EXPECT_EQ(pair.sign(Bytes{}), signature);
  EXPECT_TRUE(ed25519_verify(pair.public_key(), Bytes{}, signature));
}

TEST(CryptoEd25519, VersionOneDocumentIsRefused) {
  const Bytes v1 = from_hex(std::string(kV1PrefixHex) + std::string(kSeedHex));
  ASSERT_EQ(v1.size(), 48u);
  const auto parsed = ed25519_pkcs8_v2_parse(v1);
  ASSERT_FALSE(parsed.has_value());
  // Version 1 has an error of its own, so a caller can tell an older key format from a damaged
  // document.
  EXPECT_EQ(parsed.error(), kPkcs8VersionOneRefused);
}

TEST(CryptoEd25519, DocumentWithAnotherPublicKeyIsRefused) {
  // The RFC 8032 test-1 public key, a valid point that belongs to another seed.
  const auto parsed =
      ed25519_pkcs8_v2_parse(v2_document("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), kPkcs8KeyMismatch);
  Bytes flipped = v2_document();
  // The last byte belongs to the public key, so the structure stays intact and the error is a
  // mismatch, not a malformed document.
  flipped.back() ^= 1;
  EXPECT_EQ(ed25519_pkcs8_v2_parse(flipped).error(), kPkcs8KeyMismatch);
}

TEST(CryptoEd25519, MalformedDocumentsAreRefused) {
  const Bytes good = v2_document();
  std::vector<Bytes> bad;
  bad.push_back({});
  bad.push_back(Bytes(good.begin(), good.end() - 1));  // truncated
  Bytes longer = good;
  longer.push_back(0);
  bad.push_back(longer);
  // Every byte of the fixed structure matters: version, lengths, algorithm, tags.
  for (std::size_t i : {0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 15, 48, 49, 50}) {
    Bytes changed = good;
    // Positions 0 to 15 are the prefix and 48 to 50 the bytes between seed and public key. The
    // seed and the key themselves are left alone, as a change there would be reported as a
    // mismatch.
    changed[i] ^= 0x01;
    bad.push_back(changed);
  }
  // A version 1 prefix with the public key behind it is not a version 2 document either.
  Bytes mixed = good;
  const Bytes v1_prefix = from_hex(kV1PrefixHex);
  // Overwrites just the 16 prefix bytes, so the length stays 83. The expected error is therefore
  // the malformed one, not the version 1 refusal.
  std::copy(v1_prefix.begin(), v1_prefix.end(), mixed.begin());
  bad.push_back(mixed);
  for (const Bytes& document : bad) {
    const auto parsed = ed25519_pkcs8_v2_parse(document);
    ASSERT_FALSE(parsed.has_value()) << to_hex(document);
    EXPECT_EQ(parsed.error(), kPkcs8Malformed) << to_hex(document);
  }
}

TEST(CryptoEd25519, FlippedSignatureMessageOrKeyFailsVerification) {
  const Ed25519KeyPair pair = ed25519_pkcs8_v2_parse(v2_document()).value();
  const Ed25519Signature signature = pair.sign(Bytes{0x72});
  // Goes through all 64 bytes, so both halves of the signature are shown to matter.
  for (std::size_t i = 0; i < signature.size(); ++i) {
    Ed25519Signature flipped = signature;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(pair.public_key(), Bytes{0x72}, flipped)) << "byte " << i;
  }
  EXPECT_FALSE(ed25519_verify(pair.public_key(), Bytes{0x73}, signature));
  // A trailing zero byte makes a different message; the length is part of what is signed.
  EXPECT_FALSE(ed25519_verify(pair.public_key(), Bytes{0x72, 0x00}, signature));
  Ed25519PublicKey other_key = pair.public_key();
  other_key[0] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(other_key, Bytes{0x72}, signature));
}

TEST(CryptoEd25519, WrongSizedKeyOrSignatureIsNotValid) {
  const Ed25519KeyPair pair = ed25519_pkcs8_v2_parse(v2_document()).value();
  const Ed25519Signature signature = pair.sign(as_bytes("m"));
  // Copies into resizable buffers, because the fixed-size types could not hold the wrong lengths
  // tried below.
  const Bytes key(pair.public_key().begin(), pair.public_key().end());
  const Bytes sig(signature.begin(), signature.end());
  EXPECT_TRUE(ed25519_verify(key, as_bytes("m"), sig));
  EXPECT_FALSE(ed25519_verify(Bytes(key.begin(), key.end() - 1), as_bytes("m"), sig));
  EXPECT_FALSE(ed25519_verify(key, as_bytes("m"), Bytes(sig.begin(), sig.end() - 1)));
  Bytes longer_sig = sig;
  longer_sig.push_back(0);
  EXPECT_FALSE(ed25519_verify(key, as_bytes("m"), longer_sig));
  // Wrong sizes, empty ones included, give a plain false, so callers need no length check first.
  EXPECT_FALSE(ed25519_verify(Bytes{}, as_bytes("m"), Bytes{}));
}

TEST(CryptoEd25519, GeneratedPairsAreFreshDeterministicAndRoundTrip) {
  const auto first = Ed25519KeyPair::generate();
  const auto second = Ed25519KeyPair::generate();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->seed(), second->seed());
  EXPECT_NE(first->public_key(), second->public_key());
  EXPECT_EQ(first->sign(as_bytes("text")), first->sign(as_bytes("text")));
  EXPECT_TRUE(ed25519_verify(first->public_key(), as_bytes("text"), first->sign(as_bytes("text"))));
  // A valid signature must not pass under another pair's key.
  EXPECT_FALSE(ed25519_verify(second->public_key(), as_bytes("text"), first->sign(as_bytes("text"))));

  const Bytes document = ed25519_pkcs8_v2_encode(*first);
  ASSERT_EQ(document.size(), kEd25519Pkcs8V2Size);
  // Unpadded, 83 bytes are 664 bits: 110 full characters and one more for the last 4 bits.
  EXPECT_EQ(base64url(document).size(), 111u);
  const auto reread = ed25519_pkcs8_v2_parse(document);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->seed(), first->seed());
  EXPECT_EQ(reread->public_key(), first->public_key());
}

TEST(CryptoEd25519, CopiesSignAlike) {
  const Ed25519KeyPair pair = Ed25519KeyPair::generate().value();
  Ed25519KeyPair copy = pair;
  Ed25519KeyPair moved = std::move(copy);
  // The copy is made and then moved from, and both the new pair and the original must still sign
  // alike.
  EXPECT_EQ(moved.sign(as_bytes("x")), pair.sign(as_bytes("x")));
  EXPECT_EQ(moved.public_key(), pair.public_key());
}

}  // namespace ed25519_test
}  // namespace wexo::crypto
