// Provider secret encryption: stored form, round trips and every way a stored text is refused.

#include "server/auth/provider_secret.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/aes_gcm.hpp"
#include "common/encoding/base64.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::auth {
namespace provider_secret_test {

// Seals plaintexts into stored texts and opens them again, then damages the stored text, the key
// or the plaintext and expects one and the same refusal. A stored text is padded standard base64
// over nonce, ciphertext and tag, 28 bytes more than the plaintext. The refusal tests go through
// expect_invalid, so a change to the error's kind, text or status shows up in all of them.
// seal_raw builds a stored text without the encrypting function, for plaintext that has to reach
// the check after decryption.
constexpr std::string_view kKey = "provider-secret-key";

// A fatal assertion in a helper leaves only the helper, so a result that wrongly succeeded is
// reported before error() is read, and the calling loop goes on to its next case.
void expect_invalid(const Result<std::string, ApiError>& result) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(result.error().display(), "provider secret is invalid");
  EXPECT_EQ(result.error().status(), 400u);
}

// A stored text of the given plaintext bytes, sealed by hand under the setting's key.
std::string seal_raw(std::string_view plaintext, std::string_view setting) {
  // The "ok" case in PlaintextMustBeUtf8 proves that this hand-made form is one
  // decrypt_provider_secret opens.
  auto box = crypto::aes256_gcm_seal_box(derive_provider_secret_key(setting), as_bytes(plaintext));
  return base64_encode(*box, Base64::standard);
}

TEST(ProviderSecret, RoundTripsWithTheStoredLength) {
  // Sizes count bytes, not characters: the last text has four letters but six bytes in UTF-8, so
  // it seals to 34 bytes and 48 characters.
  const std::vector<std::string> plaintexts = {"", "{}", "{\"apiKey\":\"sk-123\"}", std::string(1000, 'x'),
                                               "gr\u00FC\u00DF"};
  for (const std::string& plaintext : plaintexts) {
    SCOPED_TRACE(plaintext.size());
    auto stored = encrypt_provider_secret(plaintext, kKey);
    ASSERT_TRUE(stored);
    // Adding 2 before dividing by 3 rounds up to whole base64 groups. Two plaintext bytes give 30
    // sealed bytes and 40 characters; 1000 give 1028 and 1372.
    EXPECT_EQ(stored->size(), 4 * ((plaintext.size() + 28 + 2) / 3));
    auto opened = decrypt_provider_secret(*stored, kKey);
    ASSERT_TRUE(opened) << opened.error().debug();
    EXPECT_EQ(*opened, plaintext);
  }
  auto empty = encrypt_provider_secret("", kKey);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 40u);
}

// AES-GCM is deterministic for a given key, nonce and plaintext, so two equal texts here would
// mean a repeated nonce, which breaks the cipher's guarantees.
TEST(ProviderSecret, EveryEncryptionDrawsAFreshNonce) {
  auto a = encrypt_provider_secret("{}", kKey);
  auto b = encrypt_provider_secret("{}", kKey);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*decrypt_provider_secret(*a, kKey), "{}");
  EXPECT_EQ(*decrypt_provider_secret(*b, kKey), "{}");
}

// Secrets already stored open only under the key that sealed them, so a new tag or derivation
// would make them unreadable.
TEST(ProviderSecret, KeyIsTheTaggedDigestOfTheSetting) {
  EXPECT_EQ(derive_provider_secret_key(kKey), derive_tagged_key(kProviderSecretKeyTag, kKey));
}

TEST(ProviderSecret, FlippingAnyBitFails) {
  auto stored = encrypt_provider_secret("{\"token\":\"abc\"}", kKey);
  ASSERT_TRUE(stored);
  const Bytes raw = *base64_decode(*stored, Base64::standard);
  // nonce, ciphertext and tag: every byte, one bit each
  for (std::size_t i = 0; i < raw.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes flipped = raw;
    // The bit moves with the index: byte 9 is changed by the mask 0x02, since 9 % 8 is 1.
    flipped[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    // Encoding again after the flip keeps the base64 well formed, so the refusal has to come from
    // the tag check and not from the decoder.
    expect_invalid(decrypt_provider_secret(base64_encode(flipped, Base64::standard), kKey));
  }
}

TEST(ProviderSecret, RefusesMalformedStoredTexts) {
  // Empty plaintext seals to 28 bytes, one more than a multiple of three, so the text ends in two
  // padding signs and the padding cases have something to remove or exceed.
  auto stored = encrypt_provider_secret("", kKey);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->ends_with("="));
  const Bytes raw = *base64_decode(*stored, Base64::standard);
  struct Case {
    std::string name;
    std::string text;
  };
  // The URL-safe case also lacks padding, so it is refused even when the random bytes happen to
  // need no character that differs between the alphabets. 27 bytes is one short of nonce plus tag
  // and encodes without padding, which leaves the length as its only defect.
  const std::vector<Case> cases = {
      {"missing padding", stored->substr(0, stored->size() - 1)},
      {"surplus padding", *stored + "="},
      {"URL-safe alphabet", base64_encode(raw, Base64::url_safe_no_pad)},
      {"white space", " " + *stored},
      {"empty", ""},
      {"27 bytes", base64_encode(ByteView(raw).first(27), Base64::standard)},
      {"not base64", "not base64 at all!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_invalid(decrypt_provider_secret(c.text, kKey));
  }
}

TEST(ProviderSecret, AnotherKeyFails) {
  auto stored = encrypt_provider_secret("{}", kKey);
  ASSERT_TRUE(stored);
  expect_invalid(decrypt_provider_secret(*stored, "another-key"));
}

TEST(ProviderSecret, PlaintextMustBeUtf8) {
  // The tag is valid here, so only the check of the decrypted bytes can refuse; 0xFF occurs
  // nowhere in UTF-8.
  expect_invalid(decrypt_provider_secret(seal_raw("ok\xFF", kKey), kKey));
  EXPECT_EQ(*decrypt_provider_secret(seal_raw("ok", kKey), kKey), "ok");
}

}  // namespace provider_secret_test
}  // namespace wexo::server::auth
