// The gateway credential check on both dialects: the header's shape, the credential's form, and the
// stored authorization's status, expiry and grace; a refused check writes nothing. Also the operator
// check that a gateway's authorization is active and owned.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/text/unicode.hpp"
#include "server/auth/gateway_authorization.hpp"
#include "server/auth/gateway_credential.hpp"
#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server::auth {
namespace gateway_credential_test {

using namespace std::chrono_literals;

// The credential's form alone, without a database.
TEST(GatewayCredentialFormat, IssuedTokensHaveTheirFixedShape) {
  // Two credentials are issued from the same pepper so that the tokens can be compared below: the
  // pepper must not determine the token.
  const db::IssuedGatewayCredential a = issue_gateway_credential("pepper");
  const db::IssuedGatewayCredential b = issue_gateway_credential("pepper");
  // The 72 characters are the 8-character prefix followed by 64 lower-case hex digits.
  EXPECT_EQ(a.token.size(), 72u);
  EXPECT_TRUE(a.token.starts_with(kGatewayCredentialPrefix));
  // The search starts just after the prefix, so npos means that the rest of the token holds
  // nothing but lower-case hex digits.
  EXPECT_EQ(a.token.find_first_not_of("0123456789abcdef", kGatewayCredentialPrefix.size()), std::string::npos);
  EXPECT_EQ(a.token_prefix, a.token.substr(0, 20));
  // The stored hash covers the whole token, prefix included, together with the tag and the pepper;
  // changing any of these inputs makes stored hashes stop matching.
  EXPECT_EQ(a.token_hash, tagged_sha256(kGatewayCredentialTag, "pepper", a.token));
  EXPECT_NE(a.token, b.token);
  // The clock is read after issuing, so the remaining lifetime can be slightly under 180 days but
  // not over it. The minute of slack below allows for a slow run.
  const auto lifetime = a.expires_at - std::chrono::system_clock::now();
  EXPECT_GT(lifetime, std::chrono::hours(24 * 180) - 1min);
  EXPECT_LE(lifetime, std::chrono::hours(24 * 180));
  ASSERT_TRUE(validate_gateway_credential_format(a.token).has_value());
}

TEST(GatewayCredentialFormat, RefusesOtherPrefixesLengthsAndCharacters) {
  const std::string prefix(kGatewayCredentialPrefix);
  const std::string must_start = fmt::format("agent gateway credential must start with {}", kGatewayCredentialPrefix);
  struct Case {
    std::string presented;
    std::optional<std::string> error;  // none: accepted
  };
  // After trimming, 40 to 248 characters may follow the prefix. The full stop and plus cases are
  // 40 characters long after the prefix, so the character alone refuses them. The prefix is judged
  // before the length: the short "wexo_g" gets the prefix message, not the general one.
  const std::vector<Case> cases = {
      {prefix + std::string(40, 'a'), std::nullopt},
      {" \t" + prefix + std::string(248, 'Z') + "\t ", std::nullopt},
      {prefix + std::string(39, 'a'), "agent gateway credential is invalid"},
      {prefix + std::string(249, 'a'), "agent gateway credential is invalid"},
      {prefix + std::string(39, 'a') + ".", "agent gateway credential is invalid"},
      {prefix + "+" + std::string(39, 'a'), "agent gateway credential is invalid"},
      {std::string(kEnrollmentTokenPrefix) + std::string(64, 'a'), must_start},
      {std::string(kProjectApiKeyPrefix) + std::string(64, 'a'), must_start},
      {"wexo_g", must_start},
      {"WEXO_GC_" + std::string(40, 'a'), must_start},
  };
  for (const Case& c : cases) {
    auto checked = validate_gateway_credential_format(c.presented);
    if (!c.error) {
      ASSERT_TRUE(checked.has_value()) << c.presented;
      // Success returns the trimmed text, so a caller should go on with the result and not with
      // what was presented.
      EXPECT_EQ(*checked, std::string(trim_whitespace(c.presented)));
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.presented;
    EXPECT_EQ(checked.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(checked.error().display(), *c.error) << c.presented;
  }
}

class GatewayCredentialCheck : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the code below would go on to use a database that may not have been opened.
    if (IsSkipped() || HasFatalFailure()) return;
    ServerConfig config;
    // The pepper must be the one the fixture's stored token hashes are made with, or no presented
    // token would match its row.
    config.api_key_pepper = std::string(wexo::testing::kGatewayTestPepper);
    state_.emplace(AppState::from_parts(std::move(config), db(), DeploymentAuthority{}));
  }

  // With nullopt no Authorization header is sent at all, which differs from sending an empty one.
  Result<std::string, ApiError> check(std::optional<std::string> authorization) {
    net::HttpHeaders headers;
    if (authorization) headers.add("Authorization", *authorization);
    return run(authenticate_gateway_credential(*state_, headers));
  }
  // What the refused checks must leave alone.
  std::pair<std::optional<Timestamp>, Timestamp> use_and_change(const std::string& gateway_id) {
    const db::GatewayAuthorizationRow row = authorization(gateway_id);
    return {row.last_used_at, row.updated_at};
  }

  // Optional because the state can be built only in SetUp, once the database is there.
  std::optional<AppState> state_;
};

TEST_P(GatewayCredentialCheck, TheHeaderAndTheCredentialsFormDecideBeforeTheDatabase) {
  // A stored credential of the shortest form.
  db::IssuedGatewayCredential shortest = credential();
  // The prefix and 40 characters make 48, the minimum. The token has to be replaced first, since
  // the stored prefix and hash are both worked out from it.
  shortest.token = std::string(kGatewayCredentialPrefix) + std::string(40, 'k');
  shortest.token_prefix = shortest.token.substr(0, 20);
  shortest.token_hash = digest(shortest);
  authorize("gateway-a", "machine-a", shortest);
  const db::IssuedGatewayCredential issued = credential();
  authorize("gateway-b", "machine-b", issued);
  // A fixed time far in the past makes any later write to updated_at visible at the end of the
  // test.
  set_authorization_time("gateway-b", "updated_at", from_unix_ms(1'000));
  const std::string token = issued.token;

  struct Case {
    std::string what;
    std::optional<std::string> header;
    unsigned status;  // 200: admitted as gateway-b
    std::string message;
  };
  const std::string invalid = "agent gateway credential is invalid";
  // The status tells how far a request got: 401 when the header yields no token, 400 when the
  // token has the wrong form, and 403 when a well-formed token matches no stored authorization.
  // The altered tokens keep the issued length where they can: substr(9) skips the 8-character
  // prefix and one more character, which the plus replaces, so the total is still 72.
  const std::vector<Case> cases = {
      {"no header", std::nullopt, 401, "authentication required"},
      {"lower-case scheme", "bearer " + token, 401, "authentication required"},
      {"product scheme", "Wexo " + token, 401, "authentication required"},
      {"two spaces", "Bearer  " + token, 200, ""},
      {"spaces and tabs around", "Bearer   " + token + " \t ", 200, ""},
      {"empty token", "Bearer    ", 401, "authentication required"},
      {"control byte", "Bearer " + token + "\x01", 401, "authentication required"},
      {"47 characters", "Bearer " + std::string(kGatewayCredentialPrefix) + std::string(39, 'k'), 400, invalid},
      {"257 characters", "Bearer " + std::string(kGatewayCredentialPrefix) + std::string(249, 'k'), 400, invalid},
      {"enrollment token", "Bearer " + std::string(kEnrollmentTokenPrefix) + token.substr(8), 400,
       fmt::format("agent gateway credential must start with {}", kGatewayCredentialPrefix)},
      {"full stop", "Bearer " + token.substr(0, 20) + "." + token.substr(21), 400, invalid},
      {"plus", "Bearer " + std::string(kGatewayCredentialPrefix) + "+" + token.substr(9), 400, invalid},
      {"never issued", "Bearer " + credential().token, 403, "forbidden"},
  };
  for (const Case& c : cases) {
    auto checked = check(c.header);
    if (c.status == 200) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful result.
      ASSERT_TRUE(checked.has_value()) << c.what << ": " << checked.error().debug();
      EXPECT_EQ(*checked, "gateway-b") << c.what;
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.what;
    EXPECT_EQ(checked.error().status(), c.status) << c.what;
    EXPECT_EQ(checked.error().body_message(), c.message) << c.what;
  }
  // No check in the table presented this gateway's token, so its use must still be unrecorded; the
  // check below then shows the first use being written.
  EXPECT_EQ(authorization("gateway-a").last_used_at, std::nullopt);
  auto shortest_checked = check("Bearer " + shortest.token);
  ASSERT_TRUE(shortest_checked.has_value()) << shortest_checked.error().debug();
  EXPECT_EQ(*shortest_checked, "gateway-a");
  EXPECT_TRUE(authorization("gateway-a").last_used_at.has_value());
  // Only last_used_at moves on success.
  EXPECT_EQ(authorization("gateway-b").updated_at, from_unix_ms(1'000));
}

TEST_P(GatewayCredentialCheck, StatusExpiryAndGraceAreTheDatabasesAndRefusalsWriteNothing) {
  const db::IssuedGatewayCredential replaced = credential();
  const db::IssuedGatewayCredential current = credential();
  authorize("gateway-a", "machine-a", replaced);
  // After the rotation the first token lives on as the previous one with its own grace expiry,
  // while the second becomes the current token.
  ASSERT_TRUE(run(db().rotate_gateway_credential("gateway-a", current)).has_value());

  // Within the grace both tokens give the gateway and record their use.
  for (const auto* token : {&replaced, &current}) {
    // Resetting the time on each pass keeps the first token's use from hiding a missing write for
    // the second.
    set_authorization_time("gateway-a", "last_used_at", from_unix_ms(1'000));
    auto checked = check("Bearer " + token->token);
    ASSERT_TRUE(checked.has_value()) << checked.error().debug();
    EXPECT_EQ(*checked, "gateway-a");
    const auto used = authorization("gateway-a").last_used_at;
    ASSERT_TRUE(used.has_value());
    EXPECT_GT(*used, in(-1min));
  }

  // Takes a snapshot, presents the token and compares afterwards. last_used_at is set back first,
  // so that a refused check that recorded a use could not go unnoticed. The assertions return only
  // from this lambda, not from the test.
  const auto expect_forbidden_without_writes = [&](const db::IssuedGatewayCredential& token, const char* what) {
    set_authorization_time("gateway-a", "last_used_at", from_unix_ms(1'000));
    const auto before = use_and_change("gateway-a");
    auto checked = check("Bearer " + token.token);
    ASSERT_FALSE(checked.has_value()) << what;
    EXPECT_EQ(checked.error().status(), 403u) << what;
    EXPECT_EQ(use_and_change("gateway-a"), before) << what;
  };
  // Only the grace of the replaced token ends here; the current token must still be admitted,
  // which the check after the refusal proves.
  set_authorization_time("gateway-a", "previous_token_expires_at", in(-1s));
  expect_forbidden_without_writes(replaced, "replaced token after its grace");
  ASSERT_TRUE(check("Bearer " + current.token).has_value());

  set_authorization_time("gateway-a", "token_expires_at", in(-1s));
  expect_forbidden_without_writes(current, "current token after its expiry");

  // The expiry is moved an hour ahead again and the token shown to work, so that the refusal after
  // revoke can come only from the status.
  set_authorization_time("gateway-a", "token_expires_at", in(1h));
  ASSERT_TRUE(check("Bearer " + current.token).has_value());
  revoke("gateway-a");
  expect_forbidden_without_writes(current, "revoked before its expiry");
}

TEST_P(GatewayCredentialCheck, OperatorsActOnlyOnActiveGatewaysTheyOwn) {
  authorize("gateway-owned", "machine-a", credential(), "owner-1");
  authorize("gateway-free", "machine-b", credential());
  authorize("gateway-revoked", "machine-c", credential(), "owner-1");
  revoke("gateway-revoked");

  // An empty owner stands for the admin, who is not held to the ownership rule.
  const std::optional<std::string> admin;
  struct Case {
    std::string gateway;
    std::optional<std::string> owner;
    std::optional<ApiError::Kind> refusal;
  };
  // Ownership is compared exactly, so "Owner-1" is refused for "owner-1". A gateway without an
  // owner is open to the admin alone, a revoked one is refused even to the admin, and an unknown
  // one is NotFound whoever asks.
  const std::vector<Case> cases = {
      {"gateway-owned", "owner-1", std::nullopt},
      {"gateway-owned", admin, std::nullopt},
      {"gateway-owned", "Owner-1", ApiError::Kind::Forbidden},
      {"gateway-owned", "owner-2", ApiError::Kind::Forbidden},
      {"gateway-free", admin, std::nullopt},
      {"gateway-free", "owner-1", ApiError::Kind::Forbidden},
      {"gateway-revoked", admin, ApiError::Kind::Forbidden},
      {"gateway-revoked", "owner-1", ApiError::Kind::Forbidden},
      {"gateway-unknown", admin, ApiError::Kind::NotFound},
      {"gateway-unknown", "owner-1", ApiError::Kind::NotFound},
  };
  for (const Case& c : cases) {
    auto checked = run(require_active_gateway_authorization(db(), c.owner, c.gateway));
    const std::string what = c.gateway + " as " + c.owner.value_or("admin");
    if (!c.refusal) {
      EXPECT_TRUE(checked.has_value()) << what << ": " << checked.error().debug();
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << what;
    EXPECT_EQ(checked.error().kind(), *c.refusal) << what;
  }
}

// Parameterized tests run only once instantiated; this line makes each TEST_P above run for the
// dialects.
WEXO_INSTANTIATE_DIALECTS(GatewayCredentialCheck);

}  // namespace gateway_credential_test
}  // namespace wexo::server::auth
