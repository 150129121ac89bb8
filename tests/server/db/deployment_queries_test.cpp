// Deployment reads, the settings update and the gateway assignment reads, on both dialects.
#include <gtest/gtest.h>

#include "server/db/database.hpp"
#include "tests/server/db/deployment_fixture.hpp"

namespace wexo::server::db {
namespace deployment_queries_test {

// Checks what the deployment queries select and what a settings update writes. Tests take the
// "development" deployment of a new App, add others with plain SQL, call the Database method and
// compare the rows. Several use two Apps, so that a row with the right name or gateway in the
// wrong App would show up. Misses come in two kinds: an absent named deployment is a NotFound
// error, while the gateway lists just come back empty.
class DeploymentQueries : public wexo::testing::DeploymentFixture {
 protected:
  // Writes the flag directly, so the remote invocation test does not depend on the settings
  // update.
  void set_remote(const Uuid& deployment_id, bool on) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE runtime_deployments SET remote_invocation_enabled = $2 WHERE id = $1");
    exec(q, deployment_id, on);
  }
};

TEST_P(DeploymentQueries, GetByNameComparesTheNameExactlyWithinTheApp) {
  const ProjectRecord app = add_project("one");
  const ProjectRecord other = add_project("two");
  const RuntimeDeploymentRow dev = deployment(app.id, "development");
  EXPECT_EQ(dev.project_id, app.id);
  EXPECT_TRUE(dev.is_primary);
  EXPECT_NE(dev.id, deployment(other.id, "development").id);
  // Case and a trailing space both count: neither "Development" nor "development " finds the
  // deployment that exists.
  for (const std::string name : {"Development", "development ", "staging"}) {
    auto missing = run(db().get_deployment_by_name(app.id, name));
    ASSERT_FALSE(missing.has_value()) << name;
    EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound) << name;
  }
}

TEST_P(DeploymentQueries, SettingsUpdateChangesOnlyWhatItIsGiven) {
  const ProjectRecord app = add_project("settings");
  // Config sync goes off and remote invocation on, so an update that stored false for an absent
  // flag would show in one, and an update that stored true in the other. The old updated_at makes
  // the next write certain to be later.
  static constexpr sql::Statement age = sql::Statement::both(
      "UPDATE runtime_deployments SET updated_at = $2, config_sync_enabled = $3, remote_invocation_enabled = $4, "
      "active_release_version = 3 WHERE project_id = $1");
  exec(age, app.id, from_unix_ms(1'000'000), false, true);
  const RuntimeDeploymentRow before = deployment(app.id, "development");

  // Nothing given: only updated_at moves.
  auto touched = run(db().update_deployment_settings(app.id, "development", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(touched.has_value()) << touched.error().debug();
  EXPECT_GT(touched->updated_at, before.updated_at);
  RuntimeDeploymentRow same = *touched;
  same.updated_at = before.updated_at;
  EXPECT_EQ(same.id, before.id);
  EXPECT_EQ(same.name, before.name);
  EXPECT_EQ(same.is_primary, before.is_primary);
  EXPECT_FALSE(same.config_sync_enabled);
  EXPECT_EQ(same.trace_mode, "summary");
  EXPECT_TRUE(same.remote_invocation_enabled);
  EXPECT_EQ(same.active_release_version, std::optional<std::int64_t>(3));
  EXPECT_EQ(same.created_at, before.created_at);

  // Only the trace mode: both flags stay.
  auto full =
      run(db().update_deployment_settings(app.id, "development", std::nullopt, std::string("full"), std::nullopt));
  ASSERT_TRUE(full.has_value()) << full.error().debug();
  EXPECT_EQ(full->trace_mode, "full");
  EXPECT_FALSE(full->config_sync_enabled);
  EXPECT_TRUE(full->remote_invocation_enabled);

  // False is stored as false, true as true; the row read back agrees.
  auto flags = run(db().update_deployment_settings(app.id, "development", true, std::nullopt, false));
  ASSERT_TRUE(flags.has_value()) << flags.error().debug();
  // Both flags change from what was stored, which tells a false argument apart from an absent one.
  // The trace mode is not given and stays "full" from the step before, so the steps of this test
  // build on each other.
  EXPECT_TRUE(flags->config_sync_enabled);
  EXPECT_FALSE(flags->remote_invocation_enabled);
  const RuntimeDeploymentRow stored = deployment(app.id, "development");
  EXPECT_TRUE(stored.config_sync_enabled);
  EXPECT_FALSE(stored.remote_invocation_enabled);
  EXPECT_EQ(stored.trace_mode, "full");
  EXPECT_EQ(stored.active_release_version, std::optional<std::int64_t>(3));
}

TEST_P(DeploymentQueries, SettingsUpdateOfAnotherAppsOrDifferentlyCasedNameIsNotFound) {
  const ProjectRecord app = add_project("mine");
  const ProjectRecord other = add_project("theirs");
  add_deployment(other.id, "staging", from_unix_ms(1'000'000));
  const RuntimeDeploymentRow before = deployment(app.id, "development");
  // Staging exists, but in the other App; "Development" differs only in case. The trace mode
  // passed, "off", differs from the stored one, so a write to the wrong row would show.
  for (const std::string name : {"staging", "Development"}) {
    auto missing = run(db().update_deployment_settings(app.id, name, false, std::string("off"), true));
    ASSERT_FALSE(missing.has_value()) << name;
    EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound) << name;
  }
  const RuntimeDeploymentRow after = deployment(app.id, "development");
  EXPECT_EQ(after.updated_at, before.updated_at);
  EXPECT_EQ(after.trace_mode, "summary");
  EXPECT_EQ(deployment(other.id, "staging").trace_mode, "summary");
}

TEST_P(DeploymentQueries, TraceModeOutsideTheThreeFailsInTheDatabase) {
  const ProjectRecord app = add_project("trace");
  auto refused =
      run(db().update_deployment_settings(app.id, "development", std::nullopt, std::string("Full"), std::nullopt));
  // "Full" differs from the accepted "full" only in case. The method hands it on and the database
  // refuses it, so the error kind is Database and not Invalid.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Database);
  EXPECT_EQ(deployment(app.id, "development").trace_mode, "summary");
}

TEST_P(DeploymentQueries, GatewayIdsComeOldestAssignmentFirst) {
  const ProjectRecord app = add_project("gateways");
  const Uuid id = deployment(app.id, "development").id;
  EXPECT_TRUE(run(db().list_deployment_gateway_ids(id))->empty());
  // Inserted as b, a, c with times of 3, 2 and 4 million, so the result a, b, c follows the
  // assignment time and not the insertion order.
  assign(id, "gw-b", from_unix_ms(3'000'000));
  assign(id, "gw-a", from_unix_ms(2'000'000));
  assign(id, "gw-c", from_unix_ms(4'000'000));
  auto ids = run(db().list_deployment_gateway_ids(id));
  ASSERT_TRUE(ids.has_value()) << ids.error().debug();
  EXPECT_EQ(*ids, (std::vector<std::string>{"gw-a", "gw-b", "gw-c"}));
  // An id with no deployment gives an empty list, the same as a deployment without gateways.
  EXPECT_TRUE(run(db().list_deployment_gateway_ids(Uuid::new_v4()))->empty());
}

TEST_P(DeploymentQueries, DeploymentsForGatewaySpanAppsOldestFirst) {
  const ProjectRecord first = add_project("first");
  const ProjectRecord second = add_project("second");
  // This deployment is inserted first but created later, and both assignments to gw-shared have
  // the same default time. The order checked below therefore comes from the deployments' own
  // created_at.
  const Uuid late = add_deployment(first.id, "late", from_unix_ms(5'000'000));
  const Uuid early = add_deployment(second.id, "early", from_unix_ms(2'000'000));
  add_deployment(second.id, "unassigned", from_unix_ms(3'000'000));
  assign(late, "gw-shared");
  assign(early, "gw-shared");
  assign(early, "gw-other");
  auto rows = run(db().deployments_for_gateway("gw-shared"));
  ASSERT_TRUE(rows.has_value()) << rows.error().debug();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, early);
  EXPECT_EQ((*rows)[0].project_id, second.id);
  EXPECT_EQ((*rows)[0].name, "early");
  EXPECT_EQ((*rows)[1].id, late);
  EXPECT_EQ((*rows)[1].project_id, first.id);
  EXPECT_TRUE(run(db().deployments_for_gateway("GW-SHARED"))->empty());
}

TEST_P(DeploymentQueries, RemoteInvocationNeedsAnAssignedDeploymentOfTheAppWithItOn) {
  const ProjectRecord app = add_project("remote");
  const ProjectRecord other = add_project("elsewhere");
  const Uuid dev = deployment(app.id, "development").id;
  const Uuid staging = add_deployment(app.id, "staging", from_unix_ms(2'000'000));
  const Uuid foreign = add_deployment(other.id, "prod", from_unix_ms(2'000'000), true);
  auto allows = [&](const Uuid& project_id, std::string gateway) {
    auto answer = run(db().gateway_allows_remote_invocation(project_id, std::move(gateway)));
    EXPECT_TRUE(answer.has_value()) << answer.error().debug();
    // A failed query is reported above and then counts as false.
    return answer && *answer;
  };
  assign(dev, "gw-1");
  assign(staging, "gw-1");
  assign(foreign, "gw-2");
  EXPECT_FALSE(allows(app.id, "gw-1"));  // remote invocation off everywhere in the App
  EXPECT_FALSE(allows(app.id, "gw-2"));  // on, but only on another App's deployment
  EXPECT_TRUE(allows(other.id, "gw-2"));
  EXPECT_FALSE(allows(app.id, "gw-unknown"));
  // Only staging is switched on; development, on the same gateway, stays off. One assigned
  // deployment with the flag is enough, and it need not be the primary.
  set_remote(staging, true);
  EXPECT_TRUE(allows(app.id, "gw-1"));
  EXPECT_FALSE(allows(other.id, "gw-1"));
}

WEXO_INSTANTIATE_DIALECTS(DeploymentQueries);

}  // namespace deployment_queries_test
}  // namespace wexo::server::db
