// Token digests, hex, constant-time equality, the bearer token of a request and the guest tokens.

#include "server/auth/token_digest.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "common/crypto/sha.hpp"

namespace wexo::server::auth {
namespace token_digest_test {

using namespace std::string_literals;

// Checks the digests that tokens are compared by, the parsing that takes a token out of the
// Authorization header, and the guest tokens derived from a seed. The expected digests are rebuilt
// from plain SHA-256 over tag, key and token joined by zero bytes, which fixes the exact hashed
// input. Header parsing is driven by tables of raw values, where no token at all is the answer to
// anything malformed. The guest token tests reuse digest_hex, so they rest on the tagged digest
// checked before them.
std::string digest_hex(std::string_view tag, std::string_view key, std::string_view token) {
  return hex_lower(tagged_sha256(tag, key, token));
}

TEST(TaggedSha256, HashesTagKeyAndTokenWithSeparators) {
  // The s suffix keeps the zero bytes inside the literal; converted from a plain C string, the
  // text would end at the first one. Empty key and token still leave both separators, five bytes
  // in all.
  EXPECT_EQ(tagged_sha256("tag", "", ""), crypto::sha256(as_bytes("tag\0\0"s)));
  EXPECT_EQ(tagged_sha256("tag", "pepper", "wexo_pk_abc"), crypto::sha256(as_bytes("tag\0pepper\0wexo_pk_abc"s)));
  // Moving a byte across the separator changes the digest.
  EXPECT_NE(digest_hex("tag", "pepperX", "token"), digest_hex("tag", "pepper", "Xtoken"));
  // With equal pepper and token, the tag alone keeps a credential's digest from matching an
  // enrollment's.
  EXPECT_NE(digest_hex(kGatewayCredentialTag, "p", "t"), digest_hex(kGatewayEnrollmentTag, "p", "t"));
}

TEST(TaggedSha256, KeyDerivationHasOneSeparator) {
  // A derived key hashes no second separator, so it differs from tagged_sha256 with an empty
  // token, whose input ends in one more zero byte.
  EXPECT_EQ(derive_tagged_key("tag", "secret"), crypto::sha256(as_bytes("tag\0secret"s)));
  EXPECT_EQ(derive_tagged_key("tag", ""), crypto::sha256(as_bytes("tag\0"s)));
}

TEST(TaggedSha256, TagsArePairwiseDistinct) {
  const std::vector<std::string_view> tags = {kProjectApiKeyTag,     kGatewayCredentialTag,    kGatewayEnrollmentTag,
                                              kGuestClaimTag,        kGuestClaimTokenTag,      kGuestProjectKeyTag,
                                              kProviderSecretKeyTag, kCredentialSigningKeyTag, kCredentialTag};
  // The set drops duplicates, so the sizes agree only if no two tags are equal. A shared tag would
  // let a digest made for one purpose match in another.
  EXPECT_EQ(std::set<std::string_view>(tags.begin(), tags.end()).size(), tags.size());
  EXPECT_NE(kProjectApiKeyPrefix, kGuestClaimPrefix);
}

TEST(PresentedTokenDigests, EveryAskGetsTheDigestsOfItsOwnTokenAndPepper) {
  // One thread's asks in order: repeats (served from the remembered token) between changes of the
  // token, of the pepper alone, to a prefix or an extension of the last token, to the empty token.
  struct Ask {
    std::string_view pepper;
    std::string_view token;
  };
  // The near misses catch a remembered token compared too loosely: "wexo_pk_firs" is a prefix of
  // an earlier token, "wexo_pk_firstx" extends it, and "wexo_pk_firsT" has its length but another
  // last byte. Asking for the same token under "other" catches a memory that ignores the pepper.
  // The order matters, because each ask meets what the one before it left behind.
  const Ask asks[] = {
      {"pepper", "wexo_pk_first"},
      {"pepper", "wexo_pk_first"},
      {"pepper", "wexo_pk_second"},
      {"pepper", "wexo_pk_first"},
      {"other", "wexo_pk_first"},
      {"other", "wexo_pk_first"},
      {"pepper", "wexo_pk_first"},
      {"pepper", "wexo_pk_firs"},
      {"pepper", "wexo_pk_firstx"},
      {"pepper", ""},
      {"pepper", ""},
      {"", ""},
      {"", "wexo_pk_first"},
      {"pepper", "wexo_pk_first"},
      {"pepper", "wexo_pk_firsT"},
  };
  for (const Ask& ask : asks) {
    // The expected pair is computed afresh for each ask. The pepper enters project_key only, so a
    // change of pepper alone must leave plain as it was.
    const PresentedTokenDigests expected{.plain = crypto::sha256(as_bytes(ask.token)),
                                         .project_key = tagged_sha256(kProjectApiKeyTag, ask.pepper, ask.token)};
    EXPECT_EQ(presented_token_digests(ask.pepper, ask.token), expected)
        << "token \"" << ask.token << "\" under pepper \"" << ask.pepper << "\"";
  }
}

TEST(HexLower, WritesTwoLowerCaseDigitsPerByte) {
  // A byte below 0x10 must keep its leading zero, or the text would be shorter than two digits per
  // byte and digests would no longer line up.
  const std::array<std::uint8_t, 1> line_feed = {0x0A};
  const std::array<std::uint8_t, 4> mixed = {0x00, 0xAB, 0xF0, 0x7F};
  EXPECT_EQ(hex_lower(ByteView()), "");
  EXPECT_EQ(hex_lower(line_feed), "0a");
  EXPECT_EQ(hex_lower(mixed), "00abf07f");
}

// Only the answers are checked here, not the time taken. "secret " agrees with "secret" in all six
// shared bytes, so the length has to count too.
TEST(ConstantTimeEq, ComparesLengthAndBytes) {
  EXPECT_TRUE(constant_time_eq("", ""));
  EXPECT_TRUE(constant_time_eq("secret", "secret"));
  EXPECT_FALSE(constant_time_eq("secret", "secreT"));
  EXPECT_FALSE(constant_time_eq("secret", "secret "));
  EXPECT_FALSE(constant_time_eq("", "x"));
}

TEST(AuthorizationToken, ReadsTheBearerTokenOfTheFirstHeader) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<std::string> token;
  };
  // The scheme must match in case and be followed by one space; blanks around the rest are then
  // dropped and inner ones kept. "Bearer  abc " loses "Bearer ", leaving " abc ", and gives "abc".
  // If nothing remains there is no token, not an empty one. A tab may follow the space but not
  // replace it, and a byte such as 0x01, 0x7F or 0x80 refuses the whole value.
  const std::vector<Case> cases = {
      {"bearer, second space and trailing space", "Bearer  abc ", "abc"},
      {"bearer and two more spaces", "Bearer   abc ", "abc"},
      {"inner space kept", "Bearer a b", "a b"},
      {"own scheme", "Wexo abc", "abc"},
      {"own scheme with blanks only", "Wexo    ", std::nullopt},
      {"own scheme, nothing after it", "Wexo ", std::nullopt},
      {"lower-case scheme", "bearer abc", std::nullopt},
      {"lower-case own scheme", "wexo abc", std::nullopt},
      {"basic scheme", "Basic YWJjOmRlZg==", std::nullopt},
      {"scheme without space", "Bearerabc", std::nullopt},
      {"scheme alone", "Bearer", std::nullopt},
      {"scheme and blanks", "Bearer \t ", std::nullopt},
      {"tab after the scheme", "Bearer \tabc", "abc"},
      {"tab instead of the space", "Bearer\tabc", std::nullopt},
      {"byte 0x80 after a valid scheme", "Bearer ab\x80", std::nullopt},
      {"control byte after a valid scheme", "Bearer ab\x01", std::nullopt},
      {"DEL", "Bearer ab\x7F", std::nullopt},
      {"empty value", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::HttpHeaders headers{{"Authorization", c.value}};
    EXPECT_EQ(authorization_token(headers), c.token);
  }
}

TEST(AuthorizationToken, OnlyTheFirstHeaderCounts) {
  EXPECT_EQ(authorization_token(net::HttpHeaders{}), std::nullopt);
  // Header names match in any case, so both entries are candidates and their order decides.
  EXPECT_EQ(authorization_token(net::HttpHeaders{{"authorization", "Bearer one"}, {"Authorization", "Bearer two"}}),
            "one");
  // An unusable first header ends the search: the valid bearer token behind it is not used as a
  // fallback.
  EXPECT_EQ(authorization_token(net::HttpHeaders{{"AUTHORIZATION", "Basic x"}, {"authorization", "Bearer two"}}),
            std::nullopt);
}

TEST(ProjectApiKeyToken, TakesOnlyTheBearerScheme) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<std::string> key;
  };
  // Blanks and bytes follow the rules of authorization_token, but the scheme "Wexo" gives no key,
  // even with "Bearer k" behind it. The key's form is not judged at this step, so "not-a-key"
  // comes back unchanged and has to fail at a later lookup.
  const std::vector<Case> cases = {
      {"bearer", "Bearer wexo_pk_abc", "wexo_pk_abc"},
      {"blanks around the key", "Bearer   wexo_pk_abc  ", "wexo_pk_abc"},
      {"tab after the scheme", "Bearer \tk", "k"},
      {"any text is a key", "Bearer not-a-key", "not-a-key"},
      {"own scheme carries no project key", "Wexo wexo_pk_abc", std::nullopt},
      {"own scheme followed by bearer", "Wexo Bearer k", std::nullopt},
      {"lower-case scheme", "bearer wexo_pk_abc", std::nullopt},
      {"scheme without space", "Bearerwexo_pk_abc", std::nullopt},
      {"scheme and blanks", "Bearer  \t ", std::nullopt},
      {"byte 0x80", "Bearer wexo_pk_\x80", std::nullopt},
      {"byte 0xFF", "Bearer \xFF", std::nullopt},
      {"control byte", "Bearer wexo_pk_\x1b", std::nullopt},
      {"empty value", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(project_api_key_token(net::HttpHeaders{{"Authorization", c.value}}), c.key);
  }
  EXPECT_EQ(project_api_key_token(net::HttpHeaders{}), std::nullopt);
  EXPECT_EQ(project_api_key_token(net::HttpHeaders{{"authorization", "Basic x"}, {"authorization", "Bearer k"}}),
            std::nullopt);
}

TEST(GuestTokens, AreDeterministicPerSeedAndPepper) {
  const std::string claim = derive_guest_claim_token("guest-seed", "pepper");
  // 72 is eight characters in front plus the 64 hex digits of a SHA-256 digest.
  EXPECT_EQ(claim.size(), 72u);
  EXPECT_TRUE(claim.starts_with(kGuestClaimPrefix));
  // The pepper takes the key's place and the seed the token's; swapping them would change the
  // tokens of existing seeds.
  EXPECT_EQ(claim.substr(8), digest_hex(kGuestClaimTokenTag, "pepper", "guest-seed"));
  EXPECT_EQ(derive_guest_claim_token("guest-seed", "pepper"), claim);
  EXPECT_NE(derive_guest_claim_token("guest-seed", "other pepper"), claim);
  EXPECT_NE(derive_guest_claim_token("other seed", "pepper"), claim);

  const std::string key = derive_guest_project_key("guest-seed", "pepper");
  EXPECT_EQ(key.size(), 72u);
  EXPECT_TRUE(key.starts_with(kProjectApiKeyPrefix));
  // The claim token and the project key share seed and pepper, and only their tags keep the two
  // digests apart.
  EXPECT_EQ(key.substr(8), digest_hex(kGuestProjectKeyTag, "pepper", "guest-seed"));
}

}  // namespace token_digest_test
}  // namespace wexo::server::auth
