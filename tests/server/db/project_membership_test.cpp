// App memberships of bindings on both dialects: the whole-list check, adding one membership, the
// binding-to-profile check and the Apps a gateway serves.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/db/database.hpp"
#include "server/db/project_bindings.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/db/deployment_fixture.hpp"

namespace wexo::server::db {
namespace project_membership_test {

// An executor that runs nothing: every statement fails, and is counted.
class RefusingExecutor final : public sql::Executor {
 public:
  // Takes the test's dialect, so code that asks the executor for it gets the same answer as from
  // the real pool.
  explicit RefusingExecutor(sql::Dialect dialect) : dialect_(dialect) {}
  sql::Dialect dialect() const override { return dialect_; }
  sql::Awaitable<Result<sql::ResultSet, sql::SqlError>> query(std::string_view, sql::Params) override {
    // Counting before refusing lets a test tell a check that rejected its input by itself from one
    // that failed because a statement did.
    ++statements;
    co_return unexpected(sql::SqlError::make(sql::ErrorKind::statement, "refused"));
  }
  sql::Awaitable<Result<void, sql::SqlError>> execute_script(std::string_view) override {
    // Scripts are counted too, so a total of zero means that neither form of statement was tried.
    ++statements;
    co_return unexpected(sql::SqlError::make(sql::ErrorKind::statement, "refused"));
  }
  int statements = 0;

 private:
  sql::Dialect dialect_;
};

// Builds on the deployment fixture with helpers for the two sides of a membership: bindings_of
// makes bindings that a profile owns but no App lists yet, and listed_at looks for the stored
// membership row. Owning and listing are separate states, and most refusals below come from
// listing what the App does not own.
class ProjectMembership : public wexo::testing::DeploymentFixture {
 protected:
  // `n` bindings of one new profile of the App.
  std::vector<Uuid> bindings_of(std::optional<Uuid> project_id, std::size_t n, std::string profile_slug = "helper") {
    // Each call adds a profile, so the tests pass another slug when they call this twice for one
    // App. Without a project id the profile belongs to no App.
    const Uuid profile = add_profile(project_id, std::move(profile_slug));
    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(add_binding(profile, "agent-" + std::to_string(i)));
    return ids;
  }
  Result<void, ApiError> check(const Uuid& project_id, std::vector<Uuid> ids) {
    // Calls the list check directly, with the pool as its executor, apart from the creation and
    // update that are tested further down.
    return run(check_project_bindings(db().pool(), project_id, std::move(ids)));
  }
  std::optional<Timestamp> listed_at(const Uuid& project_id, const Uuid& binding_id) {
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT created_at FROM project_bindings WHERE project_id = $1 AND binding_id = $2");
    auto row = run(db().pool().fetch_optional<Timestamp>(q, project_id, binding_id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    // Empty both when no row matches and when the query fails; the second case has already been
    // recorded as a failure by the line above.
    return row ? *row : std::nullopt;
  }
};

TEST_P(ProjectMembership, WholeListsHoldDistinctBindingsOfTheAppsOwnProfiles) {
  const Uuid app = add_project("app").id;
  const Uuid other = add_project("other").id;
  // One more than the limit, so the same rows serve both sides of it: the first 256 are accepted
  // and all 257 are refused.
  const std::vector<Uuid> own = bindings_of(app, 257);
  const std::vector<Uuid> archived = bindings_of(app, 1, "archived");
  exec(sql::Statement::both("UPDATE agent_profiles SET archived_at = updated_at WHERE slug = 'archived'"));
  const std::vector<Uuid> foreign = bindings_of(other, 1);
  const std::vector<Uuid> unowned = bindings_of(std::nullopt, 1, "unowned");

  struct Case {
    std::string name;
    std::vector<Uuid> list;
    // Empty when the list must be accepted, otherwise the exact message.
    std::optional<std::string> refusal;
  };
  // Four different faults share one message, so a caller cannot tell an unknown binding from one
  // that another App owns. In most refused lists a valid id comes first, which shows that a single
  // bad entry refuses the whole list.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"256 own", std::vector<Uuid>(own.begin(), own.begin() + 256), std::nullopt},
      {"an archived profile's binding", {own[0], archived[0]}, std::nullopt},
      {"257 own", own, "a project supports at most 256 bindings"},
      {"an id twice", {own[0], own[1], own[0]}, "project bindings must exist"},
      {"another App's binding", {own[0], foreign[0]}, "project bindings must exist"},
      {"a binding of a profile of no App", {unowned[0]}, "project bindings must exist"},
      {"an unknown id", {Uuid::new_v4()}, "project bindings must exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check(app, c.list);
    if (!c.refusal) {
      EXPECT_TRUE(checked.has_value()) << checked.error().debug();
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(checked.error().display(), *c.refusal);
  }
  // The other App's view of the same bindings.
  EXPECT_TRUE(check(other, foreign).has_value());
  // Ownership is tested from both sides: the binding that was valid for the first App is refused
  // for the other one.
  EXPECT_EQ(check(other, {own[0]}).error().display(), "project bindings must exist");

  // Too long a list is refused before any statement, even of unknown ids.
  RefusingExecutor refusing(dialect());
  // None of these ids exists, so a check that looked them up first would meet the refusing
  // executor and return its error instead of the length message.
  std::vector<Uuid> unknown(257);
  for (Uuid& id : unknown) id = Uuid::new_v4();
  auto refused = run(check_project_bindings(refusing, app, unknown));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "a project supports at most 256 bindings");
  EXPECT_EQ(refusing.statements, 0);
}

TEST_P(ProjectMembership, AppCreationAndUpdateListOnlyTheAppsOwnBindings) {
  const Uuid other = add_project("other").id;
  const std::vector<Uuid> foreign = bindings_of(other, 1);

  // A new App owns no profile yet, so any list at creation is refused and nothing is written.
  NewProject p;
  p.id = Uuid::new_v4();
  p.slug = "new-app";
  p.name = "New";
  // These bindings do exist, so the refusal below can only be about who owns them.
  p.binding_ids = foreign;
  auto created = run(db().create_project(p));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().display(), "project bindings must exist");
  // Only the App named "other" is stored at this point.
  EXPECT_EQ(count("projects"), 1);

  const Uuid app = add_project("app").id;
  const std::vector<Uuid> own = bindings_of(app, 2);
  ProjectUpdate take_foreign;
  // The first id is valid on its own. The list read back is empty, so it was not attached ahead of
  // the refused one.
  take_foreign.binding_ids = std::vector<Uuid>{own[0], foreign[0]};
  auto refused = run(db().update_project(app, take_foreign));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "project bindings must exist");
  EXPECT_TRUE(run(db().get_project(app))->binding_ids.empty());

  ProjectUpdate take_own;
  take_own.binding_ids = std::vector<Uuid>{own[1], own[0]};
  auto updated = run(db().update_project(app, take_own));
  ASSERT_TRUE(updated.has_value()) << updated.error().debug();
  EXPECT_EQ(run(db().get_project(app))->binding_ids.size(), 2u);
}

TEST_P(ProjectMembership, AddingAMembershipTwiceKeepsTheFirst) {
  const Uuid app = add_project("app").id;
  const std::vector<Uuid> ids = bindings_of(app, 2);
  ASSERT_TRUE(run(db().add_project_binding(app, ids[0])).has_value());
  const std::optional<Timestamp> first = listed_at(app, ids[0]);
  ASSERT_TRUE(first.has_value());
  // Without a pause, a repeated call that overwrote created_at could write the same millisecond
  // and pass the comparison below unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(run(db().add_project_binding(app, ids[1])).has_value());
  // Repeating an addition succeeds and changes nothing, so callers may retry it.
  auto again = run(db().add_project_binding(app, ids[0]));
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_EQ(listed_at(app, ids[0]), first);
  EXPECT_EQ(count("project_bindings"), 2);
  // The first membership keeps its place in the App's list.
  EXPECT_EQ(run(db().get_project(app))->binding_ids, ids);

  // An unknown binding and an unknown App are tried separately, each with a valid partner. Both
  // come back as Database errors with status 500, unlike the Invalid error that the whole-list
  // check gives.
  for (auto [project, binding] : {std::pair{app, Uuid::new_v4()}, std::pair{Uuid::new_v4(), ids[1]}}) {
    auto refused = run(db().add_project_binding(project, binding));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Database);
    EXPECT_EQ(refused.error().status(), 500u);
  }
  EXPECT_EQ(count("project_bindings"), 2);
}

TEST_P(ProjectMembership, ABindingBelongsOnlyToItsOwnProfile) {
  const Uuid app = add_project("app").id;
  const Uuid profile = add_profile(app, "mine");
  const Uuid other_profile = add_profile(app, "theirs");
  const Uuid binding = add_binding(profile, "agent-1");
  // Same App and same agent name as the first binding, so neither of these can make the check
  // pass; only the profile tells the two apart.
  const Uuid other_binding = add_binding(other_profile, "agent-1");

  EXPECT_TRUE(run(db().check_binding_profile(binding, profile)).has_value());
  // A binding of another profile, an unknown binding and an unknown profile all get the same
  // answer, so the error does not reveal which of the two ids was wrong.
  for (auto [b, p] :
       {std::pair{other_binding, profile}, std::pair{Uuid::new_v4(), profile}, std::pair{binding, Uuid::new_v4()}}) {
    auto refused = run(db().check_binding_profile(b, p));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(refused.error().display(), "binding must belong to the endpoint profile");
  }
}

TEST_P(ProjectMembership, AGatewayServesEnabledAppsThatOwnOrAssignIt) {
  // Creation sets its own time, so created_at is overwritten afterwards to make the order
  // predictable. The arguments follow the parameter numbers, $1 then $2, not their places in the
  // text.
  auto app_with_gateway = [&](std::string slug, std::string gateway_id, std::int64_t created_ms) {
    NewProject p;
    p.id = Uuid::new_v4();
    p.slug = std::move(slug);
    p.name = "App";
    p.gateway_id = std::move(gateway_id);
    auto created = run(db().create_project(std::move(p)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    exec(sql::Statement::both("UPDATE projects SET created_at = $2 WHERE id = $1"), created->id,
         from_unix_ms(created_ms));
    return created->id;
  };
  // Created with the gateway as its own: also assigned to its primary deployment.
  const Uuid both = app_with_gateway("both", "gw-1", 3'000);
  // Assigned to a second deployment only; created first.
  const Uuid assigned = app_with_gateway("assigned", "gw-2", 1'000);
  assign(add_deployment(assigned, "staging", from_unix_ms(1'000)), "gw-1");
  // Its own gateway, with no assignment left.
  const Uuid own_only = app_with_gateway("own-only", "gw-1", 2'000);
  exec(sql::Statement::both("DELETE FROM runtime_deployment_gateways WHERE deployment_id IN "
                            "(SELECT id FROM runtime_deployments WHERE project_id = $1)"),
       own_only);
  // Disabled Apps, one each way, and an App of another gateway.
  const Uuid disabled_own = app_with_gateway("disabled-own", "gw-1", 500);
  // The empty gateway id gives this App no gateway of its own, leaving the staging assignment as
  // its only link to "gw-1".
  const Uuid disabled_assigned = app_with_gateway("disabled-assigned", "", 600);
  assign(add_deployment(disabled_assigned, "staging", from_unix_ms(600)), "gw-1");
  // Their times, 500 and 600, are earlier than those of the served Apps, so they would head the
  // result if the enabled flag were ignored.
  for (const Uuid& id : {disabled_own, disabled_assigned}) {
    exec(sql::Statement::both("UPDATE projects SET enabled = $2 WHERE id = $1"), id, false);
  }
  app_with_gateway("elsewhere", "gw-3", 100);

  auto served = run(db().projects_for_gateway("gw-1"));
  ASSERT_TRUE(served.has_value()) << served.error().debug();
  // Sorted by creation time, 1000, 2000, 3000, although the Apps were made in another order. The
  // App that both owns and is assigned the gateway appears once, not once for each link.
  const std::vector<GatewayProjectRow> expected = {{assigned, "assigned"}, {own_only, "own-only"}, {both, "both"}};
  EXPECT_EQ(*served, expected);
  EXPECT_TRUE(run(db().projects_for_gateway("gw-9"))->empty());
  // Gateway ids are compared with case.
  EXPECT_TRUE(run(db().projects_for_gateway("GW-1"))->empty());
}

WEXO_INSTANTIATE_DIALECTS(ProjectMembership);

}  // namespace project_membership_test
}  // namespace wexo::server::db
