// The promotion and gateway assignment transactions, on both dialects: which deployment is primary,
// where gateways are placed, and the App's gateway_id that follows the primary deployment.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/server/db/deployment_fixture.hpp"

namespace wexo::server::db {
namespace deployment_placement_test {

// Runs promotions and gateway assignments and checks the rows they leave behind. A test starts
// from an App whose primary deployment is "development", adds deployments and assignments with
// plain SQL so that their times are known, calls the transaction and reads the result back with
// separate queries. Where updated_at matters, age() comes last in the setup: it puts the App and
// its deployments at 1'000'000 ms, so a larger value afterwards shows a write and an equal one
// shows none.
class DeploymentPlacement : public wexo::testing::DeploymentFixture {
 protected:
  // An App whose primary deployment "development" has `gateway` assigned (through create_project).
  ProjectRecord add_project_with_gateway(std::string slug, std::string gateway) {
    // The assignment of `gateway` is made by create_project and gets its time there, so tests that
    // compare against it need times well away from the present.
    NewProject p;
    p.id = Uuid::new_v4();
    p.slug = std::move(slug);
    p.name = "App";
    p.gateway_id = std::move(gateway);
    auto created = run(db().create_project(std::move(p)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? std::move(created).value() : ProjectRecord{};
  }
  void assign_gateway(const Uuid& project_id, const Uuid& deployment_id, std::string gateway) {
    auto done = run(db().assign_deployment_gateway(project_id, deployment_id, std::move(gateway)));
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }
  std::vector<std::string> gateways_of(const Uuid& deployment_id) {
    auto ids = run(db().list_deployment_gateway_ids(deployment_id));
    EXPECT_TRUE(ids.has_value()) << ids.error().debug();
    return ids ? std::move(ids).value() : std::vector<std::string>{};
  }
};

TEST_P(DeploymentPlacement, PromotionPointsTheAppAtTheOldestAssignment) {
  const ProjectRecord app = add_project_with_gateway("promote", "gw-dev");
  const Uuid prod = add_deployment(app.id, "production", from_unix_ms(2'000'000));
  // gw-late is inserted first but assigned later (5'000'000 against 3'000'000), so taking the
  // first inserted row instead of the oldest assignment would give the wrong gateway below.
  assign(prod, "gw-late", from_unix_ms(5'000'000));
  assign(prod, "gw-first", from_unix_ms(3'000'000));
  age(app.id, from_unix_ms(1'000'000));

  auto promoted = run(db().promote_deployment(app.id, "production"));
  ASSERT_TRUE(promoted.has_value()) << promoted.error().debug();
  EXPECT_EQ(promoted->id, prod);
  EXPECT_TRUE(promoted->is_primary);
  EXPECT_GT(promoted->updated_at, from_unix_ms(1'000'000));

  const RuntimeDeploymentRow demoted = deployment(app.id, "development");
  EXPECT_FALSE(demoted.is_primary);
  EXPECT_EQ(demoted.updated_at, from_unix_ms(1'000'000));  // losing the flag is no update
  const ProjectRecord after = project(app.id);
  EXPECT_EQ(after.gateway_id, "gw-first");
  EXPECT_GT(after.updated_at, from_unix_ms(1'000'000));
  auto listed = run(db().list_deployments(app.id));
  ASSERT_TRUE(listed.has_value()) << listed.error().debug();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, prod);
}

TEST_P(DeploymentPlacement, PromotionWithoutAssignmentsLeavesTheAppRow) {
  const ProjectRecord app = add_project_with_gateway("bare", "gw-dev");
  // Staging has no gateway, so promotion has nothing to copy into the App: gateway_id stays gw-dev
  // although that gateway is on the demoted deployment. Moving the last gateway off the primary is
  // different and clears the field.
  add_deployment(app.id, "staging", from_unix_ms(2'000'000));
  age(app.id, from_unix_ms(1'000'000));

  auto promoted = run(db().promote_deployment(app.id, "staging"));
  ASSERT_TRUE(promoted.has_value()) << promoted.error().debug();
  EXPECT_TRUE(promoted->is_primary);
  EXPECT_FALSE(deployment(app.id, "development").is_primary);
  const ProjectRecord after = project(app.id);
  EXPECT_EQ(after.gateway_id, "gw-dev");
  EXPECT_EQ(after.updated_at, from_unix_ms(1'000'000));

  // Promoting the primary deployment again keeps it primary and moves its updated_at.
  auto again = run(db().promote_deployment(app.id, "staging"));
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_TRUE(again->is_primary);
  // Not strictly greater, because two promotions in quick succession can carry the same time.
  EXPECT_GE(again->updated_at, promoted->updated_at);
}

TEST_P(DeploymentPlacement, PromotionOfAnUnknownNameWritesNothing) {
  const ProjectRecord app = add_project_with_gateway("unknown", "gw-dev");
  const ProjectRecord other = add_project("other");
  add_deployment(other.id, "production", from_unix_ms(2'000'000));
  age(app.id, from_unix_ms(1'000'000));
  // The names miss for different reasons: "production" exists only in the other App, "Development"
  // differs in case, and "nothing" is in neither App.
  for (const std::string name : {"production", "Development", "nothing"}) {
    auto missing = run(db().promote_deployment(app.id, name));
    ASSERT_FALSE(missing.has_value()) << name;
    EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound) << name;
  }
  const RuntimeDeploymentRow dev = deployment(app.id, "development");
  // A promotion that cleared the old flag before finding its target would have to undo that, or
  // the App would be left with no primary deployment.
  EXPECT_TRUE(dev.is_primary);
  EXPECT_EQ(dev.updated_at, from_unix_ms(1'000'000));
  EXPECT_EQ(project(app.id).updated_at, from_unix_ms(1'000'000));
  EXPECT_FALSE(deployment(other.id, "production").is_primary);
}

TEST_P(DeploymentPlacement, AssigningAGatewayToItsDeploymentKeepsTheAssignment) {
  const ProjectRecord app = add_project("again");
  const Uuid dev = deployment(app.id, "development").id;
  // The plain insert does not touch the App row, so the gateway_id checked at the end comes from
  // the assignment call, even though the gateway was already in place.
  assign(dev, "gw-1", from_unix_ms(2'000'000));
  assign_gateway(app.id, dev, "gw-1");
  EXPECT_EQ(assigned_at(dev, "gw-1"), std::optional<Timestamp>(from_unix_ms(2'000'000)));
  EXPECT_EQ(gateways_of(dev), std::vector<std::string>{"gw-1"});
  EXPECT_EQ(project(app.id).gateway_id, "gw-1");
}

TEST_P(DeploymentPlacement, MovingTheAppsGatewayOffThePrimaryFollowsWhatRemains) {
  const ProjectRecord app = add_project_with_gateway("move", "gw-a");
  const Uuid dev = deployment(app.id, "development").id;
  const Uuid staging = add_deployment(app.id, "staging", from_unix_ms(2'000'000));
  assign(dev, "gw-c", from_unix_ms(9'000'000'000'000));  // newer than gw-a's assignment
  // gw-c is inserted before gw-b but is the newer of the two. With gw-a stamped at creation, the
  // order by time is gw-a, gw-b, gw-c.
  assign(dev, "gw-b", from_unix_ms(8'000'000'000'000));

  // gw-a leaves the primary: the oldest remaining primary gateway is gw-b.
  assign_gateway(app.id, staging, "gw-a");
  // Within one App an assignment is a move: gw-a is gone from development once staging has it.
  EXPECT_EQ(gateways_of(dev), (std::vector<std::string>{"gw-b", "gw-c"}));
  EXPECT_EQ(gateways_of(staging), std::vector<std::string>{"gw-a"});
  EXPECT_EQ(project(app.id).gateway_id, "gw-b");

  // Placing a gateway on a non-primary deployment leaves the App on the primary's oldest.
  assign_gateway(app.id, staging, "gw-d");
  EXPECT_EQ(project(app.id).gateway_id, "gw-b");

  // Nothing left on the primary: the App names no gateway.
  assign_gateway(app.id, staging, "gw-b");
  assign_gateway(app.id, staging, "gw-c");
  EXPECT_TRUE(gateways_of(dev).empty());
  EXPECT_EQ(project(app.id).gateway_id, "");
}

TEST_P(DeploymentPlacement, ASecondGatewayOnThePrimaryBecomesTheAppsGateway) {
  const ProjectRecord app = add_project_with_gateway("second", "gw-old");
  const Uuid dev = deployment(app.id, "development").id;
  age(app.id, from_unix_ms(1'000'000));
  // gw-old is the older assignment, yet the App switches to gw-new: assigning to the primary names
  // that gateway directly, while the oldest one is chosen on promotion and when the App's gateway
  // leaves.
  assign_gateway(app.id, dev, "gw-new");
  EXPECT_EQ(gateways_of(dev).size(), 2u);
  const ProjectRecord after = project(app.id);
  EXPECT_EQ(after.gateway_id, "gw-new");
  EXPECT_GT(after.updated_at, from_unix_ms(1'000'000));
}

TEST_P(DeploymentPlacement, AssignmentLeavesTheGatewayInOtherApps) {
  const ProjectRecord app = add_project("mine");
  const ProjectRecord other = add_project_with_gateway("theirs", "gw-shared");
  const Uuid other_dev = deployment(other.id, "development").id;
  const Uuid other_staging = add_deployment(other.id, "staging", from_unix_ms(2'000'000));
  assign(other_staging, "gw-elsewhere");
  const Uuid staging = add_deployment(app.id, "staging", from_unix_ms(2'000'000));

  // The move is limited to the App's own deployments, so one gateway can be assigned in several
  // Apps at once. The other App's primary and non-primary assignments must both stay.
  assign_gateway(app.id, staging, "gw-shared");
  assign_gateway(app.id, staging, "gw-elsewhere");
  EXPECT_EQ(gateways_of(other_dev), std::vector<std::string>{"gw-shared"});
  EXPECT_EQ(gateways_of(other_staging), std::vector<std::string>{"gw-elsewhere"});
  EXPECT_EQ(project(other.id).gateway_id, "gw-shared");
  std::vector<std::string> mine = gateways_of(staging);
  // Sorted because the two assignments may fall on the same time, and their order is not what is
  // tested.
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(mine, (std::vector<std::string>{"gw-elsewhere", "gw-shared"}));
  EXPECT_EQ(project(app.id).gateway_id, "");
}

TEST_P(DeploymentPlacement, AssignmentToAnotherAppsDeploymentIsNotFound) {
  const ProjectRecord app = add_project_with_gateway("owner", "gw-a");
  const ProjectRecord other = add_project("stranger");
  const Uuid foreign = deployment(other.id, "development").id;
  age(app.id, from_unix_ms(1'000'000));
  // One target belongs to another App and one does not exist; both give NotFound. gw-a is already
  // on development, so a call that removed it before checking the target would lose it unless it
  // rolled back.
  for (const Uuid& target : {foreign, Uuid::new_v4()}) {
    auto missing = run(db().assign_deployment_gateway(app.id, target, "gw-a"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound);
  }
  EXPECT_TRUE(gateways_of(foreign).empty());
  EXPECT_EQ(gateways_of(deployment(app.id, "development").id), std::vector<std::string>{"gw-a"});
  EXPECT_EQ(project(app.id).updated_at, from_unix_ms(1'000'000));
}

WEXO_INSTANTIATE_DIALECTS(DeploymentPlacement);

}  // namespace deployment_placement_test
}  // namespace wexo::server::db
