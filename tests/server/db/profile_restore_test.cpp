// Profile restore on both dialects: the archive mark, the App's binding links, and the refusals that
// change nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db {
namespace profile_restore_test {

// Checks that restoring a profile clears its archive mark and links its bindings to the App again,
// and that a refused restore leaves the stored rows as they were. SetUp leaves one profile
// archived, with an active version and two bindings but no links, so a test can call restore at
// once. The helpers then read or write project_bindings directly, so that the outcome is judged by
// the stored rows as well as by the returned one.
class ProfileRestoreTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
    profile_ = create_app_profile(app_, "support").id;
    // Stops on a failure of any kind in the steps before, so that no version or binding is built
    // on a profile that was not created.
    ASSERT_FALSE(HasFailure());
    version_ = add_version(profile_, 1);
    static constexpr sql::Statement activate =
        sql::Statement::both("UPDATE agent_profiles SET active_version_id = $2 WHERE id = $1");
    exec(activate, profile_, version_);
    first_ = add_binding(profile_, "agent-a");
    second_ = add_binding(profile_, "agent-b");
    // Archived long ago, as the archive leaves it: no App links.
    static constexpr sql::Statement age = sql::Statement::both(
        "UPDATE agent_profiles SET archived_at = '2020-01-02T03:04:05.000Z', updated_at = '2020-01-02T03:04:05.000Z' "
        "WHERE id = $1");
    // Sets a fixed past time directly, so that a later updated_at can be told from the old one
    // without waiting for the clock to advance.
    exec(age, profile_);
  }

  // Writes a link dated 2021, earlier than a link the restore creates, so the two can be told
  // apart by time.
  void link(const Uuid& binding) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO project_bindings (project_id, binding_id, created_at) VALUES ($1, $2, '2021-05-06T07:08:09.000Z')");
    exec(q, app_, binding);
  }
  // The result is sorted by binding id, so compare it with a list passed through sorted().
  std::vector<Uuid> links() {
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT binding_id FROM project_bindings WHERE project_id = $1 ORDER BY binding_id");
    return run(db().pool().fetch_all<Uuid>(q, app_)).value();
  }
  Timestamp link_created(const Uuid& binding) {
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT created_at FROM project_bindings WHERE project_id = $1 AND binding_id = $2");
    return value<Timestamp>(q, app_, binding);
  }
  std::vector<Uuid> sorted(std::vector<Uuid> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  Uuid app_, profile_, version_, first_, second_;
};

TEST_P(ProfileRestoreTest, ClearsTheMarkAndLinksEveryBinding) {
  // Taken before the restore, to show that updated_at moves on from 2020 while created_at stays.
  const AgentProfileRow before = run(db().get_profile(profile_)).value();
  auto restored = run(db().restore_profile(app_, profile_));
  ASSERT_TRUE(restored.has_value()) << restored.error().debug();
  EXPECT_EQ(restored->id, profile_);
  EXPECT_EQ(restored->project_id, app_);
  EXPECT_FALSE(restored->archived_at);
  EXPECT_GT(restored->updated_at, before.updated_at);
  EXPECT_EQ(restored->created_at, before.created_at);
  EXPECT_EQ(restored->active_version_id, version_);
  EXPECT_EQ(links(), sorted({first_, second_}));

  // Reads the row again, since the returned one alone would not prove that the change was stored.
  const AgentProfileRow stored = run(db().get_profile(profile_)).value();
  EXPECT_FALSE(stored.archived_at);
  EXPECT_EQ(stored.updated_at, restored->updated_at);
  // Restored means active: a second restore finds nothing to do.
  EXPECT_EQ(run(db().restore_profile(app_, profile_)).error().kind(), ApiError::Kind::NotFound);
}

TEST_P(ProfileRestoreTest, ABindingAlreadyLinkedKeepsItsLink) {
  link(first_);
  const Timestamp linked_at = link_created(first_);
  auto restored = run(db().restore_profile(app_, profile_));
  ASSERT_TRUE(restored.has_value()) << restored.error().debug();
  EXPECT_EQ(links(), sorted({first_, second_}));
  // An unchanged time shows that the existing link was kept, not deleted and written anew. The
  // other binding gets a fresh link with a later time.
  EXPECT_EQ(link_created(first_), linked_at);
  EXPECT_GT(link_created(second_), linked_at);
}

TEST_P(ProfileRestoreTest, ActiveForeignOrUnknownProfilesAreNotFoundAndChangeNothing) {
  const Uuid other_app = add_app("app-two");
  auto active = run(db().create_profile(Uuid::new_v4(), app_, "active", "Active", std::nullopt));
  ASSERT_TRUE(active.has_value());
  // Gives the active profile a binding without a link, so a restore that wrongly went ahead would
  // raise the link count above 0.
  add_binding(active->id, "agent-c");

  struct Case {
    const char* name;
    Uuid project;
    Uuid profile;
  };
  // Each case breaks one condition: the archive mark, the owning App or the existence of the id.
  // All three give the same NotFound.
  const Case cases[] = {
      {"not archived", app_, active->id},
      {"another App", other_app, profile_},
      {"unknown id", app_, Uuid::new_v4()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = run(db().restore_profile(c.project, c.profile));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::NotFound);
    EXPECT_EQ(refused.error().status(), 404u);
    // Counts the whole table, so a link added for another App or profile would show too.
    EXPECT_EQ(count("project_bindings"), 0);
    EXPECT_TRUE(run(db().get_profile(profile_))->archived_at);
  }
  // An unchanged updated_at shows that the refused restore did not touch the active profile
  // either.
  EXPECT_EQ(run(db().get_profile(active->id))->updated_at, active->updated_at);
}

TEST_P(ProfileRestoreTest, AProfileWithoutBindingsAddsNoLink) {
  auto bare = run(db().create_profile(Uuid::new_v4(), app_, "bare", "Bare", std::nullopt));
  ASSERT_TRUE(bare.has_value());
  archive_profile(bare->id);
  auto restored = run(db().restore_profile(app_, bare->id));
  ASSERT_TRUE(restored.has_value()) << restored.error().debug();
  EXPECT_FALSE(restored->archived_at);
  // The fixture's archived profile has two unlinked bindings in the same App, so 0 also shows that
  // a restore does not link those of other profiles.
  EXPECT_EQ(count("project_bindings"), 0);
}

WEXO_INSTANTIATE_DIALECTS(ProfileRestoreTest);

}  // namespace profile_restore_test
}  // namespace wexo::server::db
