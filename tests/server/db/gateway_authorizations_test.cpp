// Agent Gateway authorization records on both dialects: creation and its refusals, owner assignment,
// the device token check and rotation with the replaced token's grace, and the two lookups.
#include <gtest/gtest.h>

#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server::db {
namespace gateway_authorizations_test {

using namespace std::chrono_literals;

// Follows a gateway's authorization row through creation, token rotation, revocation and owner
// assignment. Tokens made by credential() are stored by creation or rotation and then tried with
// touch(), which gives the gateway's id for an accepted token and nothing for a refused one.
// Expiry is tested by writing past times into the row, not by waiting. Creation reports refusals
// as errors, whereas rotation and owner assignment answer an unknown gateway with a successful but
// empty optional, so the tests check the Result and the optional inside it separately.
class GatewayAuthorizations : public wexo::testing::GatewayFixture {};

TEST_P(GatewayAuthorizations, ACreatedRowIsActiveGenerationOneWithoutHistory) {
  const IssuedGatewayCredential issued = credential();
  const GatewayAuthorizationRow row = authorize("gateway-a", "machine-a", issued, "owner-1");
  EXPECT_EQ(row.gateway_id, "gateway-a");
  EXPECT_EQ(row.machine_id, "machine-a");
  EXPECT_EQ(row.owner_user_id, std::optional<std::string>("owner-1"));
  EXPECT_EQ(row.status, "active");
  // The row shows the first 20 characters of the token, which is how the tests recognise whose
  // token a row currently holds.
  EXPECT_EQ(row.token_prefix, issued.token.substr(0, 20));
  EXPECT_EQ(row.token_generation, 1);
  // Compared in whole milliseconds, so a difference in finer digits between the issued and the
  // stored time does not matter.
  EXPECT_EQ(to_unix_ms(row.token_expires_at), to_unix_ms(issued.expires_at));
  EXPECT_EQ(row.last_used_at, std::nullopt);
  EXPECT_EQ(row.revoked_at, std::nullopt);
  EXPECT_EQ(previous_token_expires_at("gateway-a"), std::nullopt);
  static constexpr sql::Statement previous_hash = sql::Statement::both(
      "SELECT COUNT(*) FROM agent_gateway_authorizations WHERE previous_token_hash IS NULL AND gateway_id = $1");
  // The count is 1 only if the row exists and its previous hash is NULL, so a missing row fails
  // the check too.
  EXPECT_EQ(value<std::int64_t>(previous_hash, std::string("gateway-a")), 1);

  // The lookups read the same row, by gateway and by machine.
  EXPECT_EQ(authorization("gateway-a").token_prefix, row.token_prefix);
  auto by_machine = run(db().find_gateway_authorization_by_machine("machine-a"));
  ASSERT_TRUE(by_machine.has_value()) << by_machine.error().debug();
  ASSERT_TRUE(by_machine->has_value());
  EXPECT_EQ((*by_machine)->gateway_id, "gateway-a");
}

TEST_P(GatewayAuthorizations, CreationRefusesATakenMachineAndAnUnrecordedOne) {
  authorize("gateway-a", "machine-a", credential());
  struct Case {
    const char* gateway;
    const char* machine;
    ApiError::Kind kind;
    const char* message;
  };
  // The first case reuses the machine, the second the gateway, and the third names a machine with
  // no record. The first two are conflicts; the third is an invalid reference.
  for (const Case& c :
       {Case{"gateway-b", "machine-a", ApiError::Kind::Conflict, "resource already exists"},
        Case{"gateway-a", "machine-b", ApiError::Kind::Conflict, "resource already exists"},
        Case{"gateway-c", "machine-unrecorded", ApiError::Kind::Invalid, "referenced resource does not exist"}}) {
    // Recorded just before its case, so that the taken gateway is the only reason left for a
    // refusal. "machine-unrecorded" is deliberately never added.
    if (std::string(c.machine) == "machine-b") add_machine(c.machine);
    auto refused = run(db().create_gateway_authorization(c.gateway, c.machine, std::nullopt, credential()));
    ASSERT_FALSE(refused.has_value()) << c.gateway << " " << c.machine;
    EXPECT_EQ(refused.error().kind(), c.kind) << refused.error().debug();
    EXPECT_EQ(refused.error().display(), c.message);
  }
  EXPECT_EQ(count("agent_gateway_authorizations"), 1);
  // The two lookups report absence differently: by gateway it is a NotFound error, by machine a
  // success with an empty optional.
  auto missing = run(db().get_gateway_authorization("gateway-b"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound);
  auto no_machine = run(db().find_gateway_authorization_by_machine("machine-b"));
  ASSERT_TRUE(no_machine.has_value());
  EXPECT_EQ(*no_machine, std::nullopt);
}

// A row has room for one replaced token. The first rotation puts `first` there and the second puts
// `second` in its place, so `first` is refused at once although its own grace period had not run
// out.
TEST_P(GatewayAuthorizations, TwoRotationsKeepOnlyTheLastReplacedTokenInItsGrace) {
  const IssuedGatewayCredential first = credential();
  const GatewayAuthorizationRow created = authorize("gateway-a", "machine-a", first, "owner-1");
  // Besides proving the token works, this sets last_used_at, which the end of the test expects to
  // survive both rotations.
  ASSERT_EQ(touch(first), std::optional<std::string>("gateway-a"));

  const IssuedGatewayCredential second = credential();
  const IssuedGatewayCredential third = credential();
  for (const auto* next : {&second, &third}) {
    auto rotated = run(db().rotate_gateway_credential("gateway-a", *next));
    ASSERT_TRUE(rotated.has_value()) << rotated.error().debug();
    ASSERT_TRUE(rotated->has_value());
    EXPECT_EQ((*rotated)->token_prefix, next->token.substr(0, 20));
  }
  const GatewayAuthorizationRow row = authorization("gateway-a");
  // Creation gives generation 1 and each of the two rotations adds one.
  EXPECT_EQ(row.token_generation, 3);
  EXPECT_EQ(row.status, "active");
  EXPECT_EQ(touch(first), std::nullopt);
  EXPECT_EQ(touch(second), std::optional<std::string>("gateway-a"));
  EXPECT_EQ(touch(third), std::optional<std::string>("gateway-a"));
  // The grace ends ten minutes after the rotation at the latest.
  const auto grace = previous_token_expires_at("gateway-a");
  ASSERT_TRUE(grace.has_value());
  // The lower bound leaves a minute for a slow run between the rotation and this check.
  EXPECT_GT(*grace, in(9min));
  // in() is cut to whole milliseconds; the database's clock reading keeps its microseconds.
  EXPECT_LE(*grace, in(10min + 1ms));

  // The owner, the machine, the creation time and the last use stay.
  EXPECT_EQ(row.owner_user_id, std::optional<std::string>("owner-1"));
  EXPECT_EQ(row.machine_id, "machine-a");
  EXPECT_EQ(row.created_at, created.created_at);
  EXPECT_TRUE(row.last_used_at.has_value());
}

// The grace is the shorter of ten minutes and what the replaced token had left. With 5 minutes
// left it ends after 5, so a rotation never lengthens a token's life.
TEST_P(GatewayAuthorizations, TheGraceEndsWithTheReplacedTokensOwnExpiry) {
  IssuedGatewayCredential soon = credential();
  // Must be set before authorize, which stores the expiry that the rotation later reads.
  soon.expires_at = in(5min);
  authorize("gateway-a", "machine-a", soon);
  auto rotated = run(db().rotate_gateway_credential("gateway-a", credential()));
  ASSERT_TRUE(rotated.has_value() && rotated->has_value());
  // Exact equality works here because the grace end is the stored expiry itself, not a time
  // counted from the database's clock.
  EXPECT_EQ(previous_token_expires_at("gateway-a"), std::optional<Timestamp>(soon.expires_at));
}

// Rotation brings a revoked row back to active. If it kept the replaced token in grace as usual, a
// token cut off by the revocation would be accepted again.
TEST_P(GatewayAuthorizations, RotatingARevokedRowKeepsNoPreviousToken) {
  const IssuedGatewayCredential first = credential();
  const IssuedGatewayCredential second = credential();
  authorize("gateway-a", "machine-a", first, "owner-1");
  ASSERT_TRUE(run(db().rotate_gateway_credential("gateway-a", second)).has_value());
  // Makes sure there is a previous token to lose; without it the empty value expected after the
  // second rotation would prove nothing.
  ASSERT_TRUE(previous_token_expires_at("gateway-a").has_value());
  revoke("gateway-a");
  EXPECT_EQ(touch(second), std::nullopt);

  const IssuedGatewayCredential third = credential();
  auto rotated = run(db().rotate_gateway_credential("gateway-a", third));
  ASSERT_TRUE(rotated.has_value() && rotated->has_value());
  const GatewayAuthorizationRow& row = **rotated;
  EXPECT_EQ(row.status, "active");
  EXPECT_EQ(row.revoked_at, std::nullopt);
  EXPECT_EQ(row.token_generation, 3);
  EXPECT_EQ(row.owner_user_id, std::optional<std::string>("owner-1"));
  EXPECT_EQ(previous_token_expires_at("gateway-a"), std::nullopt);
  // Refused while the row was revoked, and still refused now that it is active again; only the
  // newly issued token is accepted.
  EXPECT_EQ(touch(second), std::nullopt);
  EXPECT_EQ(touch(third), std::optional<std::string>("gateway-a"));

  auto unknown = run(db().rotate_gateway_credential("gateway-unknown", credential()));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, std::nullopt);
}

TEST_P(GatewayAuthorizations, TheCheckHonoursExpiryGraceAndStatusAndRecordsItsUse) {
  const IssuedGatewayCredential first = credential();
  const IssuedGatewayCredential second = credential();
  authorize("gateway-a", "machine-a", first);
  ASSERT_TRUE(run(db().rotate_gateway_credential("gateway-a", second)).has_value());

  // The replaced token is still in its grace here, and its use is recorded on the row just like
  // that of the current token. last_used_at was empty until this call.
  EXPECT_EQ(touch(first), std::optional<std::string>("gateway-a"));
  const auto used = authorization("gateway-a").last_used_at;
  ASSERT_TRUE(used.has_value());
  EXPECT_GT(*used, in(-1min));

  set_authorization_time("gateway-a", "previous_token_expires_at", in(-1s));
  // A marker far in the past: if the refused check below wrote a time, it would no longer read
  // 1'000.
  set_authorization_time("gateway-a", "last_used_at", from_unix_ms(1'000));
  EXPECT_EQ(touch(first), std::nullopt);
  EXPECT_EQ(authorization("gateway-a").last_used_at, std::optional<Timestamp>(from_unix_ms(1'000)));
  // The end of the grace affects only the replaced token. This accepted check overwrites the
  // marker, which is why it is set again before the next refusal.
  EXPECT_EQ(touch(second), std::optional<std::string>("gateway-a"));

  // Now the current token's own expiry has passed, so it is refused as well, even though the row's
  // status was never changed from active.
  set_authorization_time("gateway-a", "token_expires_at", in(-1s));
  set_authorization_time("gateway-a", "last_used_at", from_unix_ms(1'000));
  EXPECT_EQ(touch(second), std::nullopt);
  EXPECT_EQ(authorization("gateway-a").last_used_at, std::optional<Timestamp>(from_unix_ms(1'000)));
}

TEST_P(GatewayAuthorizations, AnOwnerIsAssignedOnceAndThenOnlyKept) {
  authorize("gateway-owned", "machine-a", credential(), "owner-1");
  authorize("gateway-free", "machine-b", credential());
  // Revoked on purpose, to show further down that a row without an owner can be given one in that
  // state and stays revoked.
  revoke("gateway-free");
  // Set back so that a refreshed updated_at can be told from an untouched one without depending on
  // how fast the test runs.
  set_authorization_time("gateway-owned", "updated_at", from_unix_ms(1'000));

  auto same = run(db().assign_gateway_owner("gateway-owned", "owner-1"));
  ASSERT_TRUE(same.has_value() && same->has_value());
  EXPECT_EQ((*same)->owner_user_id, std::optional<std::string>("owner-1"));
  EXPECT_GT((*same)->updated_at, from_unix_ms(1'000));

  // The accepted assignment above has just renewed updated_at, so it is set back again for the
  // refusals to leave alone.
  set_authorization_time("gateway-owned", "updated_at", from_unix_ms(1'000));
  // "OWNER-1" differs from the stored owner only in case, so both dialects have to compare owner
  // ids case-sensitively.
  for (const char* other : {"owner-2", "OWNER-1"}) {
    auto refused = run(db().assign_gateway_owner("gateway-owned", other));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, std::nullopt) << other;
  }
  const GatewayAuthorizationRow kept = authorization("gateway-owned");
  EXPECT_EQ(kept.owner_user_id, std::optional<std::string>("owner-1"));
  EXPECT_EQ(kept.updated_at, from_unix_ms(1'000));

  auto taken = run(db().assign_gateway_owner("gateway-free", "owner-2"));
  ASSERT_TRUE(taken.has_value() && taken->has_value());
  EXPECT_EQ((*taken)->owner_user_id, std::optional<std::string>("owner-2"));
  EXPECT_EQ((*taken)->status, "revoked");

  // An unknown gateway gives the same empty answer as one owned by somebody else, so a caller
  // cannot tell the two apart from this result alone.
  auto unknown = run(db().assign_gateway_owner("gateway-unknown", "owner-1"));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, std::nullopt);
}

// TEST_P only defines the test bodies; this line is what makes them run, once for each dialect.
WEXO_INSTANTIATE_DIALECTS(GatewayAuthorizations);

}  // namespace gateway_authorizations_test
}  // namespace wexo::server::db
