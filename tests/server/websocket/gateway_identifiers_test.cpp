// The identifiers made for gateways and realtime events, the device token's form, and the
// recognition of App and distribution ids.
#include "server/websocket/gateway_identifiers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "common/token_prefixes.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server {
namespace gateway_identifiers_test {

// The sizes follow from the two forms: "gateway-" is 8 characters and 32 hex digits make 40,
// "event-" is 6 and the same 32 make 38. Drawing two of each kind catches a generator that returns
// a constant, which the patterns alone would accept.
TEST(GatewayIdentifiers, GatewayAndEventIdsHaveTheirFixedForms) {
  const std::regex gateway("^gateway-[0-9a-f]{32}$");
  const std::regex event("^event-[0-9a-f]{32}$");
  const std::string a = new_gateway_id();
  const std::string b = new_gateway_id();
  EXPECT_EQ(a.size(), 40u);
  EXPECT_TRUE(std::regex_match(a, gateway)) << a;
  EXPECT_NE(a, b);
  const std::string e = new_realtime_event_id();
  EXPECT_EQ(e.size(), 38u);
  EXPECT_TRUE(std::regex_match(e, event)) << e;
  EXPECT_NE(e, new_realtime_event_id());
}

// The lifetime is checked in seconds: 180 days of 86,400 seconds are 15,552,000.
TEST(GatewayIdentifiers, ADeviceTokenLivesExactly180DaysAndItsDigestFollowsThePepper) {
  const auto before = std::chrono::system_clock::now();
  const db::IssuedGatewayCredential issued = auth::issue_gateway_credential("pepper-1");
  const auto after = std::chrono::system_clock::now();
  // The whole token has a fixed length, and its first 20 characters are kept separately as
  // token_prefix. The 32 of token_hash counts raw bytes of a SHA-256 digest, not hex digits.
  EXPECT_EQ(issued.token.size(), 72u);
  EXPECT_TRUE(issued.token.starts_with(kGatewayCredentialPrefix));
  EXPECT_EQ(issued.token_prefix, issued.token.substr(0, 20));
  EXPECT_EQ(issued.token_hash.size(), 32u);
  EXPECT_NE(auth::gateway_credential_digest("pepper-2", issued.token), issued.token_hash);
  EXPECT_EQ(auth::gateway_credential_digest("pepper-1", issued.token), issued.token_hash);
  // The expiry is taken somewhere between the two clock readings, so both bounds hold without a
  // controlled clock. An expiry rounded down to a coarser unit could fall below the lower bound.
  EXPECT_GE(issued.expires_at, before + std::chrono::seconds(15'552'000));
  EXPECT_LE(issued.expires_at, after + std::chrono::seconds(15'552'000));
}

// A thread remembers the digest it worked out last: every digest is still the one of its own pepper
// and credential, whatever came before it (the same token again, another pepper, a token that
// differs in one character or in length).
TEST(GatewayIdentifiers, EachDeviceTokenDigestIsOfItsOwnPepperAndToken) {
  const std::string token = auth::issue_gateway_credential("pepper-1").token;
  std::string near = token;
  // Picking 'b' for a final 'a' and 'a' for anything else guarantees a different character at an
  // unchanged length.
  near.back() = near.back() == 'a' ? 'b' : 'a';
  const std::string longer = token + "0";
  struct Case {
    const char* pepper;
    const std::string* token;
  };
  // The order is the test, because each row is judged after the one before it: a plain repeat,
  // then a new pepper, then both parts changed, then only the last character, then only the
  // length. Reordering the rows loses some of these transitions.
  const Case cases[] = {{"pepper-1", &token}, {"pepper-1", &token},  {"pepper-2", &token}, {"pepper-1", &near},
                        {"pepper-1", &token}, {"pepper-1", &longer}, {"pepper-2", &near},  {"pepper-2", &token}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pepper) + " " + *c.token);
    // The expected value is computed directly with tagged_sha256, so a digest wrongly carried over
    // from the previous row shows up as a mismatch.
    EXPECT_EQ(auth::gateway_credential_digest(c.pepper, *c.token),
              auth::tagged_sha256(auth::kGatewayCredentialTag, c.pepper, *c.token));
  }
}

TEST(GatewayIdentifiers, AppAndDistributionIdsAreRecognisedByPrefixAndLength) {
  const std::string app(kAppIdPrefix);
  const std::string distribution(kDistributionIdPrefix);
  struct Case {
    std::string text;
    bool expected;
  };
  // Digits of either case are accepted, but the count must be exactly 64: 63 and 65 fail, and so
  // does a "g" in the last place. A well-formed enrollment token fails on its prefix alone.
  const std::vector<Case> cases = {
      {app + std::string(64, 'a'), true},
      {app + std::string(32, 'A') + std::string(32, '9'), true},
      {distribution + std::string(64, 'f'), true},
      {distribution + std::string(64, 'F'), true},
      {app + std::string(63, 'a'), false},
      {app + std::string(65, 'a'), false},
      {distribution + std::string(63, 'a'), false},
      {distribution + std::string(65, 'a'), false},
      {app + std::string(63, 'a') + "g", false},
      {distribution + std::string(63, 'a') + "g", false},
      {std::string(kEnrollmentTokenPrefix) + std::string(64, 'a'), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_or_distribution_key(c.text), c.expected) << c.text;
}

}  // namespace gateway_identifiers_test
}  // namespace wexo::server
