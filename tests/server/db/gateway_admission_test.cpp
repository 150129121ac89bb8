// Spending enrollment tokens and approved pairing requests on both dialects: the repeat of a token by
// the same gateway, the refusals that roll everything back, the gateway's placement, and which
// pairing request is consumed.
#include <gtest/gtest.h>

#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server::db {
namespace gateway_admission_test {

using namespace std::chrono_literals;

// Exercises the two ways a gateway is admitted: spending an enrollment token, and consuming an
// approved pairing request. The enrollment tests store a token for one deployment of an App, spend
// it, then read back the enrollment, the gateway's assignments and the App's gateway_id. The
// pairing tests store requests with chosen approval and expiry times and look at which one, if
// any, comes back as consumed. A refused token is an Unauthorized error, while a pairing request
// that does not qualify is a successful call with an empty optional. Rows in the database carry
// all state between the calls of a test.
class EnrollmentConsumption : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    // A skip or fatal failure in the base setup only returns from that function, so without this
    // check the lines below would run on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = add_project("enrolling");
    // The tests treat "development" as the App's primary deployment and "staging" as a non-primary
    // one; the two differ in whether a spent token also changes the App's gateway_id.
    primary_ = deployment(app_.id, "development").id;
    staging_ = add_deployment(app_.id, "staging", from_unix_ms(2'000'000));
  }
  // Hands back the whole Result without asserting on it, because the tests need the refusals as
  // well as the successes.
  Result<GatewayEnrollmentRow, ApiError> consume(const crypto::Sha256Digest& digest, const std::string& gateway) {
    return run(db().consume_gateway_enrollment(digest, gateway));
  }
  // The enrollment's consumer and time, as stored.
  std::pair<std::optional<std::string>, std::optional<Timestamp>> spent(const crypto::Sha256Digest& digest) {
    static constexpr sql::Statement q = sql::Statement::both("SELECT " WEXO_GATEWAY_ENROLLMENT_COLUMNS
                                                             " FROM agent_gateway_enrollments WHERE token_hash = $1");
    // Reads the row past the consume call, so a test can compare what was stored with what was
    // returned. Both halves are empty for a token nobody has spent.
    const auto row = value<GatewayEnrollmentRow>(q, digest);
    return {row.gateway_id, row.consumed_at};
  }

  ProjectRecord app_;
  Uuid primary_;
  Uuid staging_;
};

// A token is bound to the first gateway that spends it, not used up for that gateway: a repeat
// succeeds and restores the assignment, but must not move consumed_at.
TEST_P(EnrollmentConsumption, TheSameGatewayMaySpendATokenAgainAndKeepsTheFirstTime) {
  const auto token = add_enrollment(app_.id, staging_, in(5min));
  auto first = consume(token, "gateway-a");
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(first->deployment_id, staging_);
  EXPECT_EQ(first->project_id, app_.id);
  EXPECT_EQ(first->gateway_id, std::optional<std::string>("gateway-a"));
  ASSERT_TRUE(first->consumed_at.has_value());

  // Moved away meanwhile: the repeat places it again.
  exec(sql::Statement::both("DELETE FROM runtime_deployment_gateways WHERE gateway_id = 'gateway-a'"));
  auto again = consume(token, "gateway-a");
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_EQ(again->consumed_at, first->consumed_at);
  // The returned row and the stored row are checked separately, so a repeat that reports the old
  // time but writes a new one still fails.
  EXPECT_EQ(spent(token).second, first->consumed_at);
  EXPECT_TRUE(assigned_at(staging_, "gateway-a").has_value());
}

TEST_P(EnrollmentConsumption, RefusedTokensChangeNothing) {
  const auto spent_token = add_enrollment(app_.id, staging_, in(5min));
  ASSERT_TRUE(consume(spent_token, "gateway-a").has_value());
  // Already a second past its expiry when stored, so the test need not wait for it to run out.
  const auto expired = add_enrollment(app_.id, staging_, in(-1s));
  const auto revoked = add_enrollment(app_.id, staging_, in(5min));
  exec(sql::Statement::both("UPDATE agent_gateway_enrollments SET revoked_at = created_at WHERE token_hash = $1"),
       revoked);
  // Spent by the gateway, then revoked by a later issue: not accepted again either.
  const auto spent_then_revoked = add_enrollment(app_.id, staging_, in(5min));
  // Has to succeed before the revocation below; otherwise the later refusal would not show that
  // revocation outweighs an earlier spend by the same gateway.
  ASSERT_TRUE(consume(spent_then_revoked, "gateway-b").has_value());
  exec(sql::Statement::both("UPDATE agent_gateway_enrollments SET revoked_at = consumed_at WHERE token_hash = $1"),
       spent_then_revoked);
  // Both snapshots come after the two successful spends above, so only the refused calls in the
  // loop could make them differ.
  const auto before_a = spent(spent_token);
  const std::int64_t assignments = count("runtime_deployment_gateways");

  struct Case {
    const char* what;
    crypto::Sha256Digest token;
    const char* gateway;
  };
  // Known tokens each have one reason to be refused. "another gateway" presents a token that is
  // neither expired nor revoked, and "spent then revoked" comes from gateway-b, the very gateway
  // that spent it.
  for (const Case& c :
       {Case{"another gateway", spent_token, "gateway-other"}, Case{"expired", expired, "gateway-c"},
        Case{"revoked", revoked, "gateway-c"}, Case{"spent then revoked", spent_then_revoked, "gateway-b"},
        Case{"unknown", crypto::Sha256Digest{}, "gateway-c"}}) {
    auto refused = consume(c.token, c.gateway);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Unauthorized) << c.what << ": " << refused.error().debug();
  }
  EXPECT_EQ(spent(spent_token), before_a);
  EXPECT_EQ(spent(expired).first, std::nullopt);
  EXPECT_EQ(spent(revoked).first, std::nullopt);
  // The count catches a stray assignment to any deployment; the two checks after it look for the
  // refused gateways on the token's own deployment.
  EXPECT_EQ(count("runtime_deployment_gateways"), assignments);
  EXPECT_FALSE(assigned_at(staging_, "gateway-other").has_value());
  EXPECT_FALSE(assigned_at(staging_, "gateway-c").has_value());
}

// The same gateway repeating its token is normally accepted, so the moved expiry is the only thing
// that can refuse it here: a repeat gets no exemption from the expiry check.
TEST_P(EnrollmentConsumption, APassedExpiryByTheServersClockRefusesARepeat) {
  const auto token = add_enrollment(app_.id, staging_, in(5min));
  ASSERT_TRUE(consume(token, "gateway-a").has_value());
  exec(sql::Statement::both("UPDATE agent_gateway_enrollments SET expires_at = $2 WHERE token_hash = $1"), token,
       in(-1s));
  auto refused = consume(token, "gateway-a");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Unauthorized);
}

TEST_P(EnrollmentConsumption, TheGatewayMovesWithinItsAppOnlyAndTakesThePrimaryApp) {
  const ProjectRecord other = add_project("elsewhere");
  const Uuid other_primary = deployment(other.id, "development").id;
  // The gateway starts with an assignment in each of two Apps, so a move that cleared its
  // assignments everywhere would show up as a missing one in the other App.
  assign(primary_, "gateway-a");
  assign(other_primary, "gateway-a");
  // A value no consume call here writes, which tells an untouched gateway_id from one that was
  // overwritten.
  exec(sql::Statement::both("UPDATE projects SET gateway_id = 'gateway-old' WHERE id = $1"), app_.id);

  // A non-primary deployment leaves the App's gateway as it was.
  ASSERT_TRUE(consume(add_enrollment(app_.id, staging_, in(5min)), "gateway-a").has_value());
  EXPECT_TRUE(assigned_at(staging_, "gateway-a").has_value());
  EXPECT_FALSE(assigned_at(primary_, "gateway-a").has_value());
  EXPECT_TRUE(assigned_at(other_primary, "gateway-a").has_value());
  EXPECT_EQ(project(app_.id).gateway_id, "gateway-old");

  // The primary one makes it the App's gateway.
  ASSERT_TRUE(consume(add_enrollment(app_.id, primary_, in(5min)), "gateway-a").has_value());
  EXPECT_TRUE(assigned_at(primary_, "gateway-a").has_value());
  EXPECT_FALSE(assigned_at(staging_, "gateway-a").has_value());
  EXPECT_TRUE(assigned_at(other_primary, "gateway-a").has_value());
  EXPECT_EQ(project(app_.id).gateway_id, "gateway-a");
  // The gateway is still assigned to the other App's primary deployment, yet spending a token of
  // this App must not write the other App's gateway_id.
  EXPECT_NE(project(other.id).gateway_id, "gateway-a");
}

WEXO_INSTANTIATE_DIALECTS(EnrollmentConsumption);

// Two recorded machines, so that a request of one can be tried in the name of the other.
class PairingConsumption : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add_machine("machine-a");
    add_machine("machine-b");
  }
  // Names only the machine and leaves the choice of request to the database. A failed call also
  // returns an empty optional, but the EXPECT has by then failed the test, so it cannot pass for
  // "nothing to consume".
  std::optional<PairingRequestRow> consume_first(const std::string& machine) {
    auto consumed = run(db().consume_approved_pairing(machine));
    EXPECT_TRUE(consumed.has_value()) << consumed.error().debug();
    return consumed ? std::move(consumed).value() : std::nullopt;
  }
  // Names one request, which must also belong to the given machine; failures are handled as in
  // consume_first.
  std::optional<PairingRequestRow> consume_named(const Uuid& id, const std::string& machine) {
    auto consumed = run(db().consume_pairing_request(id, machine));
    EXPECT_TRUE(consumed.has_value()) << consumed.error().debug();
    return consumed ? std::move(consumed).value() : std::nullopt;
  }
};

// By creation the order would be `later` (4 minutes ago), then `earlier` (3 minutes ago). By
// approval it is `earlier` (2 minutes ago), then `later` (1 minute ago), and that is the order
// expected.
TEST_P(PairingConsumption, ApprovedRequestsAreConsumedInTheOrderOfTheirApproval) {
  // Created in one order, approved in the other.
  const Uuid later = add_pairing("machine-a", "approved", in(-4min), in(-1min), in(6min), "owner-1");
  // Kept in a variable because it is compared with resolved_at below; a second in(-2min) would be
  // counted from a later moment.
  const Timestamp approved_at = in(-2min);
  const Uuid earlier = add_pairing("machine-a", "approved", in(-3min), approved_at, in(7min), "owner-1");
  // Approved before both of the others, so it would be taken first if the machine were ignored. It
  // also must not be handed out by the third call, once machine-a has none left.
  add_pairing("machine-b", "approved", in(-5min), in(-5min), in(5min));

  const auto first = consume_first("machine-a");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->id, earlier);
  EXPECT_EQ(first->status, "consumed");
  EXPECT_EQ(first->owner_user_id, std::optional<std::string>("owner-1"));
  EXPECT_EQ(first->resolved_at, std::optional<Timestamp>(approved_at));
  const auto second = consume_first("machine-a");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->id, later);
  EXPECT_EQ(consume_first("machine-a"), std::nullopt);
  EXPECT_EQ(pairing(later).status, "consumed");
}

// Each of the four requests misses one condition for machine-a: the machine, the expiry, or the
// approved status (twice). Both ways of consuming have to pass them over.
TEST_P(PairingConsumption, OnlyTheMachinesOwnUnexpiredApprovedRequestIsConsumed) {
  const Uuid of_b = add_pairing("machine-b", "approved", in(-1min), in(-30s), in(9min));
  const Uuid expired = add_pairing("machine-a", "approved", in(-11min), in(-10min), in(-1min));
  const Uuid rejected = add_pairing("machine-a", "rejected", in(-2min), in(-1min), in(8min));
  const Uuid pending = add_pairing("machine-a", "pending", in(-1min), std::nullopt, in(9min));

  for (const Uuid& id : {of_b, expired, rejected, pending}) EXPECT_EQ(consume_named(id, "machine-a"), std::nullopt);
  EXPECT_EQ(consume_first("machine-a"), std::nullopt);
  EXPECT_EQ(pairing(of_b).status, "approved");
  // An expired request is passed over but not rewritten: its status still says "approved", so
  // status alone does not tell whether a request can be consumed.
  EXPECT_EQ(pairing(expired).status, "approved");
  EXPECT_EQ(pairing(rejected).status, "rejected");
  EXPECT_EQ(pairing(pending).status, "pending");

  // The request refused to machine-a above goes through for its own machine, which shows the
  // refusal was about the machine and left the request usable. It then works only once.
  const auto consumed = consume_named(of_b, "machine-b");
  ASSERT_TRUE(consumed.has_value());
  EXPECT_EQ(consumed->status, "consumed");
  EXPECT_EQ(consume_named(of_b, "machine-b"), std::nullopt);
}

WEXO_INSTANTIATE_DIALECTS(PairingConsumption);

}  // namespace gateway_admission_test
}  // namespace wexo::server::db
