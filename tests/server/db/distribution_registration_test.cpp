// Gateway registration under a runtime distribution, on both dialects: the device limit, a machine's
// first gateway id, placement on the distribution's deployment, and refused public ids.
#include <gtest/gtest.h>

#include "tests/server/db/deployment_fixture.hpp"

namespace wexo::server::db {
namespace distribution_registration_test {

// Both the id that tests register under and the text that expect_error() searches for in error
// messages.
constexpr const char* kPublicId = "dist-public-5f1c0e7a";

// Tests seed an App and a distribution, send hellos as different machines, then check three
// things: the returned gateway id or error, the number of registration rows, and the deployment
// the gateway is assigned to. The last two show whether a refused hello left anything behind.
class GatewayRegistration : public wexo::testing::DeploymentFixture {
 protected:
  // A distribution of the App's primary deployment with this public id and limit.
  Uuid add_distribution(const ProjectRecord& app, std::string public_id, std::int64_t max_gateways) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO runtime_distributions (id, project_id, deployment_id, name, public_id, max_gateways) "
        "VALUES ($1, $2, $3, 'Test', $4, $5)");
    const Uuid id = Uuid::new_v4();
    // The distribution is tied to the "development" deployment, which is why the tests look there
    // for placed gateways.
    exec(q, id, app.id, deployment(app.id, "development").id, public_id, max_gateways);
    return id;
  }
  void revoke(const Uuid& distribution_id) {
    // Only the status changes; registration rows stay, so a revoked distribution still has its
    // machines on record.
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE runtime_distributions SET status = 'revoked' WHERE id = $1");
    exec(q, distribution_id);
  }
  Result<db::DistributionRegistration, ApiError> hello(std::string public_id, std::string machine,
                                                       std::string gateway) {
    return run(db().register_distribution_gateway(std::move(public_id), std::move(machine), std::move(gateway)));
  }
  // The error must not carry the public id in any of its texts.
  static void expect_error(const Result<db::DistributionRegistration, ApiError>& result, ApiError::Kind kind,
                           const std::string& display) {
    // Guards the error() calls below. In a helper a fatal failure returns only from the helper,
    // and the calling test goes on.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), kind) << result.error().debug();
    EXPECT_EQ(result.error().display(), display);
    EXPECT_EQ(result.error().debug().find(kPublicId), std::string::npos);
    EXPECT_EQ(result.error().body().find(kPublicId), std::string::npos);
  }
  // Counts the whole table, across distributions.
  std::int64_t registrations() { return count("runtime_distribution_gateways"); }
};

TEST_P(GatewayRegistration, LimitOfOneAdmitsOneMachineAndKeepsItsFirstGatewayId) {
  NewProject p;
  p.id = Uuid::new_v4();
  p.slug = "limited";
  p.name = "App";
  // The project is built by hand to give it an owner, which the registration is expected to hand
  // back; Apps from add_project have none, as the last test shows.
  p.owner_user_id = "user-7";
  auto created = run(db().create_project(std::move(p)));
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  const ProjectRecord app = std::move(created).value();
  const Uuid dev = deployment(app.id, "development").id;
  add_distribution(app, kPublicId, 1);

  auto first = hello(kPublicId, "machine-1", "gw-1");
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(first->gateway_id, "gw-1");
  EXPECT_EQ(first->owner_user_id, std::optional<std::string>("user-7"));
  EXPECT_TRUE(assigned_at(dev, "gw-1").has_value());

  // With a limit of 1, machine-1 holds the only place, so a second machine is refused although its
  // gateway id is free.
  expect_error(hello(kPublicId, "machine-2", "gw-2"), ApiError::Kind::Conflict,
               "runtime distribution device limit reached");
  // A refused machine must not be placed on the deployment either.
  EXPECT_FALSE(assigned_at(dev, "gw-2").has_value());

  // The first machine again, proposing another gateway id, is admitted with its first one.
  auto again = hello(kPublicId, "machine-1", "gw-other");
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_EQ(again->gateway_id, "gw-1");
  EXPECT_FALSE(assigned_at(dev, "gw-other").has_value());
  // A returning machine reuses its row, which is why it passes although the limit is already
  // reached.
  EXPECT_EQ(registrations(), 1);
}

TEST_P(GatewayRegistration, ARegisteredMachineKeepsItsIdEvenWhenProposingATakenOne) {
  const ProjectRecord app = add_project("proposals");
  // Room for five keeps the device limit out of this test.
  add_distribution(app, kPublicId, 5);
  ASSERT_TRUE(hello(kPublicId, "machine-1", "gw-1").has_value());
  ASSERT_TRUE(hello(kPublicId, "machine-2", "gw-2").has_value());
  // "gw-2" belongs to machine-2. A known machine's proposal is ignored, so this succeeds where a
  // new machine proposing a taken id would get a conflict.
  auto again = hello(kPublicId, "machine-1", "gw-2");
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_EQ(again->gateway_id, "gw-1");
  EXPECT_EQ(registrations(), 2);
}

TEST_P(GatewayRegistration, ARegisteredMachineIsPlacedOnTheDeploymentAgain) {
  const ProjectRecord app = add_project("placed");
  const Uuid dev = deployment(app.id, "development").id;
  const Uuid staging = add_deployment(app.id, "staging", from_unix_ms(2'000'000));
  add_distribution(app, kPublicId, 5);
  ASSERT_TRUE(hello(kPublicId, "machine-1", "gw-1").has_value());

  // Moved to another deployment of the App, then removed: each hello puts it back.
  auto moved = run(db().assign_deployment_gateway(app.id, staging, "gw-1"));
  ASSERT_TRUE(moved.has_value()) << moved.error().debug();
  // Assigning to staging takes the gateway off development, so the next check can only pass if the
  // hello moved it back.
  EXPECT_FALSE(assigned_at(dev, "gw-1").has_value());
  auto back = hello(kPublicId, "machine-1", "gw-1");
  ASSERT_TRUE(back.has_value()) << back.error().debug();
  EXPECT_TRUE(assigned_at(dev, "gw-1").has_value());

  static constexpr sql::Statement unassign =
      sql::Statement::both("DELETE FROM runtime_deployment_gateways WHERE gateway_id = 'gw-1'");
  // Only the placement is deleted. The registration remains, so the machine is still known as gw-1
  // and that id is placed again, not the proposed "gw-new".
  exec(unassign);
  ASSERT_TRUE(hello(kPublicId, "machine-1", "gw-new").has_value());
  EXPECT_TRUE(assigned_at(dev, "gw-1").has_value());
  EXPECT_FALSE(assigned_at(dev, "gw-new").has_value());
}

// The same hello from machine-2 gets two different errors: with one of two places used the taken
// id is reported, and with both used the limit is reported first.
TEST_P(GatewayRegistration, AGatewayIdOfAnotherMachineConflictsBelowTheLimitOnly) {
  const ProjectRecord app = add_project("taken");
  add_distribution(app, kPublicId, 2);
  ASSERT_TRUE(hello(kPublicId, "machine-1", "gw-1").has_value());
  expect_error(hello(kPublicId, "machine-2", "gw-1"), ApiError::Kind::Conflict, "resource already exists");
  // The refused hello used no place; otherwise machine-3 below would already exceed the limit of
  // 2.
  EXPECT_EQ(registrations(), 1);

  ASSERT_TRUE(hello(kPublicId, "machine-3", "gw-3").has_value());
  expect_error(hello(kPublicId, "machine-2", "gw-1"), ApiError::Kind::Conflict,
               "runtime distribution device limit reached");
  EXPECT_EQ(registrations(), 2);
}

TEST_P(GatewayRegistration, UnknownOrRevokedPublicIdsAreUnauthorized) {
  const ProjectRecord app = add_project("revoked");
  const Uuid distribution = add_distribution(app, kPublicId, 5);
  // Registering first makes the later refusals of machine-1 meaningful: being known does not help
  // with a wrong or revoked public id.
  ASSERT_TRUE(hello(kPublicId, "machine-1", "gw-1").has_value());
  expect_error(hello("dist-public-unknown", "machine-1", "gw-1"), ApiError::Kind::Unauthorized,
               "authentication required");
  // Public ids are compared exactly.
  expect_error(hello(std::string(kPublicId) + " ", "machine-1", "gw-1"), ApiError::Kind::Unauthorized,
               "authentication required");

  // Afterwards the known machine and a new one get the same error as for an unknown id, so the
  // reply does not tell the cases apart.
  revoke(distribution);
  expect_error(hello(kPublicId, "machine-1", "gw-1"), ApiError::Kind::Unauthorized, "authentication required");
  expect_error(hello(kPublicId, "machine-2", "gw-2"), ApiError::Kind::Unauthorized, "authentication required");
  // Still the row from the first hello: none of the refused ones added or removed any.
  EXPECT_EQ(registrations(), 1);
}

TEST_P(GatewayRegistration, AnAppWithoutOwnerGivesNoOwner) {
  const ProjectRecord app = add_project("ownerless");
  // Every App has its "App registration" distribution whose public id is the App id.
  auto admitted = hello(app.app_id, "machine-1", "gw-1");
  ASSERT_TRUE(admitted.has_value()) << admitted.error().debug();
  EXPECT_EQ(admitted->gateway_id, "gw-1");
  // A missing owner comes back as an empty optional and does not stop the registration or the
  // placement.
  EXPECT_EQ(admitted->owner_user_id, std::nullopt);
  EXPECT_TRUE(assigned_at(deployment(app.id, "development").id, "gw-1").has_value());
}

WEXO_INSTANTIATE_DIALECTS(GatewayRegistration);

}  // namespace distribution_registration_test
}  // namespace wexo::server::db
