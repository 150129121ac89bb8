// App reads, creation, update and deletion, and the deployment list, on both dialects.
#include <gtest/gtest.h>

#include <regex>

#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::db {
namespace project_queries_test {

// Takes Apps through creation, reading, update and deletion and follows the rows that go with
// them: the deployment, the distribution, gateway assignments and bindings. A new App owns no
// profile, so a listed binding takes three steps: create makes the App, bindings adds a profile
// with bindings to it, and list_bindings attaches them through an update. The counting helpers
// query the tables directly, so tests see what is stored as well as what a call returns. Refusal
// tests use them after the failed call to show that none of it stayed.
class ProjectQueries : public wexo::testing::DatabaseFixture {
 protected:
  // The gateway id and the binding list keep their defaults, so an App made from this has neither
  // until a test sets them.
  NewProject new_project(std::string slug, std::string name = "App") {
    NewProject p;
    p.id = Uuid::new_v4();
    p.slug = std::move(slug);
    p.name = std::move(name);
    p.description = "An App";
    return p;
  }
  // Takes its input by value, so a test can pass p and still compare the result with it
  // afterwards. A failed creation is recorded and yields a default record.
  ProjectRecord create(NewProject p) {
    auto created = run(db().create_project(std::move(p)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? std::move(created).value() : ProjectRecord{};
  }
  // Replaces the App's whole list rather than adding to it, and goes through update_project, so
  // its length and ownership rules apply.
  ProjectRecord list_bindings(const Uuid& project_id, std::vector<Uuid> ids) {
    ProjectUpdate update;
    update.binding_ids = std::move(ids);
    auto updated = run(db().update_project(project_id, std::move(update)));
    EXPECT_TRUE(updated.has_value()) << updated.error().debug();
    return updated ? std::move(updated).value() : ProjectRecord{};
  }
  // `n` bindings of a new profile of the App.
  std::vector<Uuid> bindings(const Uuid& project_id, std::size_t n) {
    // The count is part of the slug, for example "shared-3", which keeps calls with different
    // counts apart.
    const Uuid profile = add_profile(project_id, "shared-" + std::to_string(n));
    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(add_binding(profile, "agent-" + std::to_string(i)));
    return ids;
  }
  std::int64_t rows_of(std::string_view table, const Uuid& project_id) {
    // A statement parameter can stand for a value but not for a table name, so the name is joined
    // into the text.
    const std::string text = "SELECT COUNT(*) FROM " + std::string(table) + " WHERE project_id = $1";
    return value<std::int64_t>(sql::Statement::both(text), project_id);
  }
  std::int64_t assignments(const Uuid& project_id, std::string gateway_id) {
    // An assignment row names a deployment, not an App, hence the join. The count covers all
    // deployments of the App, not only the primary one.
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT COUNT(*) FROM runtime_deployment_gateways g JOIN runtime_deployments d ON d.id = g.deployment_id "
        "WHERE d.project_id = $1 AND g.gateway_id = $2");
    return value<std::int64_t>(q, project_id, gateway_id);
  }
  static void expect_error(const ApiError& error, ApiError::Kind kind, std::string_view display) {
    EXPECT_EQ(error.kind(), kind) << error.debug();
    EXPECT_EQ(error.display(), display);
  }
};

TEST_P(ProjectQueries, CreateWritesTheAppItsDeploymentDistributionAndBindings) {
  NewProject p = new_project("first");
  p.gateway_id = "gw-7";
  const ProjectRecord app = create(p);
  EXPECT_TRUE(app.binding_ids.empty());
  const std::vector<Uuid> ids = bindings(app.id, 3);
  // Listed as 2, 0, 1, so a result in order of creation would fail; the App's list keeps the order
  // it was given.
  EXPECT_EQ(list_bindings(app.id, {ids[2], ids[0], ids[1]}).binding_ids, (std::vector<Uuid>{ids[2], ids[0], ids[1]}));
  EXPECT_EQ(app.id, p.id);
  EXPECT_TRUE(std::regex_match(app.app_id, std::regex("^wexo_app_[0-9a-f]{64}$"))) << app.app_id;
  // Both halves are version-4 UUIDs.
  EXPECT_EQ(app.app_id[9 + 12], '4');
  EXPECT_EQ(app.app_id[9 + 32 + 12], '4');
  EXPECT_EQ(app.slug, "first");
  EXPECT_EQ(app.description, "An App");
  EXPECT_EQ(app.gateway_id, "gw-7");
  EXPECT_TRUE(app.enabled);
  EXPECT_EQ(app.created_at, app.updated_at);

  static constexpr sql::Statement distribution = sql::Statement::both(
      "SELECT public_id FROM runtime_distributions WHERE project_id = $1 AND name = 'App registration' "
      "AND status = 'active' AND max_gateways = 1000");
  // The distribution's public id is the App id itself. The other conditions are in the query, so a
  // distribution with a different name, status or gateway limit would not be found.
  EXPECT_EQ(value<std::string>(distribution, app.id), app.app_id);
  EXPECT_EQ(assignments(app.id, "gw-7"), 1);

  auto deployments = run(db().list_deployments(app.id));
  ASSERT_TRUE(deployments.has_value()) << deployments.error().debug();
  // Must be fatal, since front() on an empty list is undefined.
  ASSERT_EQ(deployments->size(), 1u);
  const RuntimeDeploymentRow& d = deployments->front();
  EXPECT_EQ(d.name, "development");
  EXPECT_TRUE(d.is_primary);
  EXPECT_TRUE(d.config_sync_enabled);
  EXPECT_EQ(d.trace_mode, "summary");
  EXPECT_FALSE(d.remote_invocation_enabled);
  EXPECT_EQ(d.active_release_version, std::nullopt);

  // Another App from the same input gets another App id; an empty gateway id assigns nothing.
  NewProject q = new_project("second");
  const ProjectRecord other = create(q);
  EXPECT_NE(other.app_id, app.app_id);
  EXPECT_EQ(other.gateway_id, "");
  // Counts the whole table: the one row is the first App's "gw-7", so the second App added none.
  EXPECT_EQ(count("runtime_deployment_gateways"), 1);
  EXPECT_TRUE(other.binding_ids.empty());
}

TEST_P(ProjectQueries, RefusedCreationsLeaveNothingBehind) {
  const Uuid taken = create(new_project("taken")).id;
  // Creates the bindings without listing them, which is why project_bindings can be expected to
  // stay at zero below.
  const std::vector<Uuid> ids = bindings(taken, 257);
  struct Case {
    std::string name;
    NewProject project;
    ApiError::Kind kind;
    // Only a view; the messages are string literals, so they outlive the cases.
    std::string_view display;
  };
  NewProject duplicate = new_project("taken");
  NewProject too_many = new_project("too-many");
  too_many.binding_ids = ids;
  NewProject twice = new_project("twice");
  twice.binding_ids = {ids[0], ids[0]};
  NewProject missing = new_project("missing");
  missing.binding_ids = {ids[0], Uuid::new_v4()};
  std::vector<Case> cases;
  cases.push_back({"duplicate slug", duplicate, ApiError::Kind::Conflict, "resource already exists"});
  // These ids belong to another App as well, yet the message is about the length, so the length is
  // checked before ownership.
  cases.push_back({"257 bindings", too_many, ApiError::Kind::Invalid, "a project supports at most 256 bindings"});
  cases.push_back({"binding twice", twice, ApiError::Kind::Invalid, "project bindings must exist"});
  cases.push_back({"unknown binding", missing, ApiError::Kind::Invalid, "project bindings must exist"});
  // A new App owns no profile, so not even one existing binding can be listed at creation.
  NewProject existing = new_project("existing");
  existing.binding_ids = {ids[0]};
  cases.push_back({"existing binding", existing, ApiError::Kind::Invalid, "project bindings must exist"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = run(db().create_project(c.project));
    ASSERT_FALSE(refused.has_value());
    expect_error(refused.error(), c.kind, c.display);
    // The single rows counted here and below belong to "taken". A refused creation that had
    // already written its App, deployment or distribution would make it two.
    EXPECT_EQ(count("projects"), 1);
    EXPECT_EQ(count("runtime_deployments"), 1);
    EXPECT_EQ(count("runtime_distributions"), 1);
    EXPECT_EQ(count("project_bindings"), 0);
  }
  // Exactly 256 distinct bindings of the App's own profiles are accepted.
  EXPECT_EQ(list_bindings(taken, std::vector<Uuid>(ids.begin(), ids.begin() + 256)).binding_ids.size(), 256u);
}

TEST_P(ProjectQueries, ReadsByIdAndSlugAndListsOldestFirst) {
  const ProjectRecord a = create(new_project("reader"));
  const std::vector<Uuid> ids = bindings(a.id, 2);
  list_bindings(a.id, ids);
  const ProjectRecord b = create(new_project("later"));

  auto by_id = run(db().get_project(a.id));
  ASSERT_TRUE(by_id.has_value()) << by_id.error().debug();
  EXPECT_EQ(by_id->app_id, a.app_id);
  EXPECT_EQ(by_id->created_at, a.created_at);
  // Both sides are sorted because this read is about which bindings come back, not about their
  // order.
  std::vector<Uuid> sorted_ids = by_id->binding_ids;
  std::vector<Uuid> expected = ids;
  std::sort(sorted_ids.begin(), sorted_ids.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_ids, expected);

  auto by_slug = run(db().get_project_by_slug("later"));
  ASSERT_TRUE(by_slug.has_value()) << by_slug.error().debug();
  EXPECT_EQ(by_slug->id, b.id);
  EXPECT_TRUE(by_slug->binding_ids.empty());

  // "Later" differs from the stored slug only in case, so the lookup by slug is case-sensitive.
  for (auto missing : {run(db().get_project(Uuid::new_v4())), run(db().get_project_by_slug("Later"))}) {
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound);
  }

  auto all = run(db().list_projects());
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, a.id);
  EXPECT_EQ((*all)[0].binding_ids.size(), 2u);
  EXPECT_EQ((*all)[1].id, b.id);
}

TEST_P(ProjectQueries, ListOfAnEmptyTableIsEmptyAndANullAppIdFailsToDecode) {
  auto none = run(db().list_projects());
  ASSERT_TRUE(none.has_value()) << none.error().debug();
  EXPECT_TRUE(none->empty());
  if (dialect() != sql::Dialect::sqlite) return;  // PostgreSQL refuses a NULL App id
  exec(sql::Statement::both("INSERT INTO projects (id, slug, name, gateway_id) VALUES ($1, 'no-id', 'x', '')"),
       Uuid::new_v4());
  // The inserted row leaves out its App id. One row that cannot be decoded fails the whole list;
  // it is not skipped.
  auto broken = run(db().list_projects());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), ApiError::Kind::Database);
}

TEST_P(ProjectQueries, DeleteCascadesAndIsRefusedWhileAnEndpointNamesTheAppsBinding) {
  const ProjectRecord app = create(new_project("doomed"));
  const Uuid profile = add_profile(app.id);
  const Uuid binding = add_binding(profile, "agent-1");
  exec(sql::Statement::both("INSERT INTO project_bindings (project_id, binding_id) VALUES ($1, $2)"), app.id, binding);
  // The endpoint is what blocks the deletion. The membership inserted above does not: it goes away
  // with the App once the endpoint is gone.
  const Uuid endpoint = Uuid::new_v4();
  exec(sql::Statement::both(
           "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id) VALUES ($1, 'e', 'E', $2, $3)"),
       endpoint, profile, binding);

  auto refused = run(db().delete_project(app.id));
  ASSERT_FALSE(refused.has_value());
  // Reported as Invalid with the message for a broken reference, not as a Database error.
  expect_error(refused.error(), ApiError::Kind::Invalid, "referenced resource does not exist");
  EXPECT_TRUE(run(db().get_project(app.id)).has_value());

  exec(sql::Statement::both("DELETE FROM agent_endpoints WHERE id = $1"), endpoint);
  auto deleted = run(db().delete_project(app.id));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().debug();
  EXPECT_EQ(count("project_bindings"), 0);
  EXPECT_EQ(count("runtime_deployments"), 0);
  EXPECT_EQ(count("runtime_distributions"), 0);
  // A second deletion is NotFound, not a silent success.
  auto again = run(db().delete_project(app.id));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(run(db().get_project(app.id)).error().kind(), ApiError::Kind::NotFound);
}

TEST_P(ProjectQueries, RefusedBindingListsChangeNothing) {
  const ProjectRecord created = create(new_project("stable"));
  const std::vector<Uuid> ids = bindings(created.id, 257);
  // One listed binding gives the refused updates something to lose; with an empty list, a wrongly
  // cleared one would go unseen.
  const ProjectRecord app = list_bindings(created.id, {ids[0]});
  struct Case {
    std::string name;
    std::vector<Uuid> list;
    std::string_view display;
  };
  const Case cases[] = {
      {"257 ids", ids, "a project supports at most 256 bindings"},
      {"an id twice", {ids[1], ids[1]}, "project bindings must exist"},
      {"an unknown id", {Uuid::new_v4()}, "project bindings must exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectUpdate update;
    // The name and gateway are acceptable by themselves. They are sent with the bad list to show
    // that an update applies as a whole or not at all.
    update.name = "Changed";
    update.gateway_id = "gw-9";
    update.binding_ids = c.list;
    auto refused = run(db().update_project(app.id, update));
    ASSERT_FALSE(refused.has_value());
    expect_error(refused.error(), ApiError::Kind::Invalid, c.display);
    auto now = run(db().get_project(app.id));
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->name, "App");
    // Compared with the record from the last accepted update, so even a bare touch of the row
    // would show.
    EXPECT_EQ(now->updated_at, app.updated_at);
    EXPECT_EQ(now->binding_ids, std::vector<Uuid>{ids[0]});
    EXPECT_EQ(assignments(app.id, "gw-9"), 0);
  }
}

TEST_P(ProjectQueries, UpdateChangesOnlyWhatIsGiven) {
  NewProject p = new_project("editable");
  p.gateway_id = "gw-1";
  const ProjectRecord created = create(p);
  const std::vector<Uuid> ids = bindings(created.id, 3);
  const ProjectRecord app = list_bindings(created.id, {ids[0]});

  // Nothing given: only updated_at moves.
  auto untouched = run(db().update_project(app.id, ProjectUpdate{}));
  ASSERT_TRUE(untouched.has_value()) << untouched.error().debug();
  EXPECT_EQ(untouched->name, "App");
  EXPECT_EQ(untouched->description, "An App");
  // Not strictly greater, because both updates can fall within the same tick of the clock.
  EXPECT_GE(untouched->updated_at, app.updated_at);
  EXPECT_EQ(untouched->binding_ids, std::vector<Uuid>{ids[0]});

  ProjectUpdate update;
  update.slug = "renamed";
  // The field is an optional inside an optional: the outer one says whether a description was
  // given, the inner one whether it has a value. Set but empty therefore clears it, while leaving
  // the field alone keeps the stored text.
  update.description = std::optional<std::string>();  // clears
  update.enabled = false;
  // The first binding was listed before and is not in this list, so the update must remove it as
  // well as add two; the row count of 2 below confirms that.
  update.binding_ids = std::vector<Uuid>{ids[2], ids[1]};
  update.gateway_id = "gw-2";
  auto changed = run(db().update_project(app.id, update));
  ASSERT_TRUE(changed.has_value()) << changed.error().debug();
  EXPECT_EQ(changed->slug, "renamed");
  EXPECT_EQ(changed->name, "App");
  EXPECT_EQ(changed->description, std::nullopt);
  EXPECT_FALSE(changed->enabled);
  EXPECT_EQ(changed->gateway_id, "gw-2");
  EXPECT_EQ(changed->binding_ids, (std::vector<Uuid>{ids[2], ids[1]}));
  // Changing the App's gateway also moves the assignment of its primary deployment: "gw-1" drops
  // to none and "gw-2" gets one.
  EXPECT_EQ(assignments(app.id, "gw-1"), 0);
  EXPECT_EQ(assignments(app.id, "gw-2"), 1);
  EXPECT_EQ(rows_of("project_bindings", app.id), 2);

  // An empty list detaches every binding; a description absent keeps the stored one.
  ProjectUpdate detach;
  // An empty vector is a given value, unlike the unset field in the first update of this test,
  // which kept the list.
  detach.binding_ids = std::vector<Uuid>{};
  detach.description = std::optional<std::string>("Back");
  auto detached = run(db().update_project(app.id, detach));
  ASSERT_TRUE(detached.has_value()) << detached.error().debug();
  EXPECT_TRUE(detached->binding_ids.empty());
  EXPECT_EQ(rows_of("project_bindings", app.id), 0);
  ProjectUpdate rename;
  rename.name = "Again";
  EXPECT_EQ(run(db().update_project(app.id, rename))->description, "Back");
}

TEST_P(ProjectQueries, UpdateConflictsAndMissingApps) {
  create(new_project("taken"));
  const ProjectRecord app = create(new_project("mine"));
  ProjectUpdate update;
  update.slug = "taken";
  // Sent along with the taken slug, so the assignment count below shows that the conflict also
  // undoes the gateway change.
  update.gateway_id = "gw-3";
  auto conflict = run(db().update_project(app.id, update));
  ASSERT_FALSE(conflict.has_value());
  expect_error(conflict.error(), ApiError::Kind::Conflict, "resource already exists");
  EXPECT_EQ(run(db().get_project(app.id))->slug, "mine");
  EXPECT_EQ(assignments(app.id, "gw-3"), 0);

  // Even an update that changes nothing needs an existing App.
  auto missing = run(db().update_project(Uuid::new_v4(), ProjectUpdate{}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound);

  // Without a primary deployment a gateway change touches only the App row.
  exec(sql::Statement::both("DELETE FROM runtime_deployments WHERE project_id = $1"), app.id);
  ProjectUpdate gateway;
  gateway.gateway_id = "gw-4";
  auto moved = run(db().update_project(app.id, gateway));
  ASSERT_TRUE(moved.has_value()) << moved.error().debug();
  EXPECT_EQ(moved->gateway_id, "gw-4");
  // The App row holds "gw-4", but there is no deployment left to carry an assignment, and the
  // update neither fails nor creates one.
  EXPECT_EQ(count("runtime_deployment_gateways"), 0);
}

TEST_P(ProjectQueries, DeploymentsComePrimaryFirstThenOldestFirst) {
  const ProjectRecord app = create(new_project("deploy"));
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO runtime_deployments (id, project_id, name, created_at) VALUES ($1, $2, $3, $4)");
  // Both times lie shortly after the Unix epoch, so "development", stamped at creation, is the
  // newest of the three. It can come first only because it is primary.
  const Timestamp early = from_unix_ms(1'000'000);
  // Inserted before "early", so the order of insertion cannot produce the expected result.
  exec(insert, Uuid::new_v4(), app.id, std::string("late"), from_unix_ms(2'000'000));
  exec(insert, Uuid::new_v4(), app.id, std::string("early"), early);
  auto deployments = run(db().list_deployments(app.id));
  ASSERT_TRUE(deployments.has_value()) << deployments.error().debug();
  ASSERT_EQ(deployments->size(), 3u);
  EXPECT_EQ((*deployments)[0].name, "development");
  EXPECT_EQ((*deployments)[1].name, "early");
  EXPECT_EQ((*deployments)[1].created_at, early);
  EXPECT_EQ((*deployments)[2].name, "late");
  // An unknown App gives an empty list here, not NotFound as get_project does.
  EXPECT_TRUE(run(db().list_deployments(Uuid::new_v4()))->empty());
}

WEXO_INSTANTIATE_DIALECTS(ProjectQueries);

}  // namespace project_queries_test
}  // namespace wexo::server::db
