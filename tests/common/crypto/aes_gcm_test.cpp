/*
 * Checks AES-256-GCM sealing and opening against published answers, by round trips and by damaging
 * the input. Sealing yields the ciphertext followed by the tag, and the box form also puts a
 * freshly made nonce in front, so opening a box needs only the key. Opening either returns the
 * whole plaintext or fails; where the tests look at the error, it is one common value whatever was
 * wrong.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/crypto/aes_gcm.hpp"
#include "tests/common/hex_for_tests.hpp"

namespace wexo::crypto {
namespace aes_gcm_test {

using wexo::testing::array_from_hex;
using wexo::testing::from_hex;
using wexo::testing::to_hex;

const Aes256Key kKey = array_from_hex<Aes256Key>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// Being fixed, it makes sealing repeatable, which the known answer below needs; the box functions
// take no nonce from the caller.
const AesGcmNonce kNonce = array_from_hex<AesGcmNonce>("cafebabefacedbaddecaf888");

// The AES-256 test vectors of McGrew and Viega's GCM paper (test cases 13, 14 and 16).
TEST(CryptoAesGcm, KnownAnswersAreCiphertextThenTag) {
  const Aes256Key zero_key{};
  const AesGcmNonce zero_nonce{};
  // An empty plaintext has no ciphertext, so the 32 hex digits are the 16-byte tag alone.
  EXPECT_EQ(to_hex(aes256_gcm_seal(zero_key, zero_nonce, Bytes{}).value()), "530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_EQ(to_hex(aes256_gcm_seal(zero_key, zero_nonce, Bytes(16, 0)).value()),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  const auto key = array_from_hex<Aes256Key>("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  // These 60 bytes are three full 16-byte blocks and a partial one of 12, so the vector also
  // covers a short last block. The sealed result is 60 + 16 = 76 bytes.
  const Bytes plaintext = from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
      "ba637b39");
  const Bytes aad = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  EXPECT_EQ(
      to_hex(aes256_gcm_seal(key, kNonce, plaintext, aad).value()),
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
      "0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b");
}

TEST(CryptoAesGcm, SealThenOpenRoundTrips) {
  // GCM adds no padding: "secret" seals to 6 + 16 = 22 bytes, and the empty text to the tag alone.
  for (const std::string& text : {std::string(), std::string("secret"), std::string(100000, 'x')}) {
    const auto sealed = aes256_gcm_seal(kKey, kNonce, as_bytes(text), as_bytes("context"));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), text.size() + kAesGcmTagSize);
    const auto opened = aes256_gcm_open(kKey, kNonce, *sealed, as_bytes("context"));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), text);
  }
}

TEST(CryptoAesGcm, EveryFlippedBitFailsToOpen) {
  const Bytes sealed = aes256_gcm_seal(kKey, kNonce, as_bytes("provider secret")).value();
  // The 15 bytes of text and 16 of tag give 31 * 8 = 248 positions, so damage to the ciphertext
  // and to the tag is covered alike.
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes tampered = sealed;
    // Bit 13, for example, is in byte 13 / 8 = 1, under the mask 1 << 5.
    tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const auto opened = aes256_gcm_open(kKey, kNonce, tampered);
    ASSERT_FALSE(opened.has_value()) << "bit " << bit;
    EXPECT_EQ(opened.error(), kAesGcmOpenFailed);
  }
}

TEST(CryptoAesGcm, WrongKeyNonceDataOrLengthFailsToOpen) {
  const Bytes sealed = aes256_gcm_seal(kKey, kNonce, as_bytes("provider secret"), as_bytes("aad")).value();
  Aes256Key other_key = kKey;
  other_key[31] ^= 1;
  AesGcmNonce other_nonce = kNonce;
  other_nonce[0] ^= 1;
  EXPECT_FALSE(aes256_gcm_open(other_key, kNonce, sealed, as_bytes("aad")).has_value());
  EXPECT_FALSE(aes256_gcm_open(kKey, other_nonce, sealed, as_bytes("aad")).has_value());
  EXPECT_FALSE(aes256_gcm_open(kKey, kNonce, sealed, as_bytes("aae")).has_value());
  // Leaving out the associated data must fail just as a different value does, since the tag covers
  // it although it is not stored in the sealed bytes.
  EXPECT_FALSE(aes256_gcm_open(kKey, kNonce, sealed).has_value());
  EXPECT_FALSE(aes256_gcm_open(kKey, kNonce, Bytes(sealed.begin(), sealed.end() - 1), as_bytes("aad")).has_value());
  EXPECT_FALSE(aes256_gcm_open(kKey, kNonce, Bytes(sealed.begin() + 1, sealed.end()), as_bytes("aad")).has_value());
  // With 15 bytes there is not even room for a tag, so this must be refused without working out a
  // ciphertext length, which would go below zero.
  EXPECT_FALSE(aes256_gcm_open(kKey, kNonce, Bytes(15, 0), as_bytes("aad")).has_value());
  // The unchanged inputs still open, so each refusal above comes from its single change.
  EXPECT_TRUE(aes256_gcm_open(kKey, kNonce, sealed, as_bytes("aad")).has_value());
}

TEST(CryptoAesGcm, BoxCarriesAFreshNonceInFront) {
  const Bytes first = aes256_gcm_seal_box(kKey, as_bytes("api secret")).value();
  const Bytes second = aes256_gcm_seal_box(kKey, as_bytes("api secret")).value();
  // That is 12 + 10 + 16 = 38 bytes for the ten characters of text.
  ASSERT_EQ(first.size(), kAesGcmNonceSize + 10 + kAesGcmTagSize);
  EXPECT_NE(first, second);  // a new nonce each time

  // The layout is nonce || ciphertext || tag.
  AesGcmNonce nonce;
  // Splitting the box by hand and opening the rest with the plain function shows that both forms
  // share one format, so the layout cannot change unnoticed.
  std::copy_n(first.begin(), nonce.size(), nonce.begin());
  const Bytes inner(first.begin() + kAesGcmNonceSize, first.end());
  const Bytes inner_plaintext = aes256_gcm_open(kKey, nonce, inner).value();
  EXPECT_EQ(std::string(inner_plaintext.begin(), inner_plaintext.end()), "api secret");

  const auto opened = aes256_gcm_open_box(kKey, second);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "api secret");
}

TEST(CryptoAesGcm, DamagedOrShortBoxFailsToOpen) {
  Bytes box = aes256_gcm_seal_box(kKey, as_bytes("api secret")).value();
  Aes256Key other_key = kKey;
  other_key[0] ^= 0x80;
  EXPECT_FALSE(aes256_gcm_open_box(other_key, box).has_value());
  box[0] ^= 1;  // the nonce
  EXPECT_FALSE(aes256_gcm_open_box(kKey, box).has_value());
  // One byte less than an empty box (12 + 16 = 28), so nonce and tag cannot both be present.
  EXPECT_EQ(aes256_gcm_open_box(kKey, Bytes(27, 0)).error(), kAesGcmOpenFailed);
  // 28 bytes is the empty plaintext's box: it opens only when it authenticates.
  const Bytes empty_box = aes256_gcm_seal_box(kKey, as_bytes("")).value();
  ASSERT_EQ(empty_box.size(), 28u);
  EXPECT_TRUE(aes256_gcm_open_box(kKey, empty_box).value().empty());
}

}  // namespace aes_gcm_test
}  // namespace wexo::crypto
