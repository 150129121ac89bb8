// Profile archive on both dialects: the mark alone for archive_profile; the mark, the endpoints and
// this App's memberships together for archive_project_profile; and the global profile list.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/time/timestamp.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db {
namespace profile_archive_test {

// Archives profiles through the database layer and reads the rows back, to show what each archive
// call changes and what it leaves alone. SetUp makes two Apps and gives the first one two
// profiles, each with a binding and an endpoint; the second profile is the control that must stay
// as it was. Both bindings are linked to both Apps, so an archive that reached past its own App
// would show as a lost link. Timestamps are set back last, and the tests then compare fresh reads
// with that old time.
class ProfileArchiveTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so without this
    // check the rows below would be written without a ready database.
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
    other_app_ = add_app("app-two");
    profile_ = create_app_profile(app_, "support").id;
    neighbour_ = create_app_profile(app_, "sales").id;
    binding_ = add_binding(profile_, "agent-a");
    neighbour_binding_ = add_binding(neighbour_, "agent-b");
    // Gives four links: app-two gets both bindings too, although both profiles belong to app-one.
    for (const Uuid& app : {app_, other_app_}) {
      for (const Uuid& binding : {binding_, neighbour_binding_}) link(app, binding);
    }
    endpoint_ = add_endpoint(profile_, binding_, "support-endpoint");
    neighbour_endpoint_ = add_endpoint(neighbour_, neighbour_binding_, "sales-endpoint");
    // Must come after the inserts, which would otherwise leave their own newer times in the rows.
    age_everything();
  }

  void link(const Uuid& app, const Uuid& binding) {
    // ASSERT leaves only this helper; the caller goes on with the failure recorded.
    ASSERT_TRUE(run(db().add_project_binding(app, binding)).has_value());
  }
  Uuid add_endpoint(const Uuid& profile, const Uuid& binding, const std::string& slug) {
    auto made = run(db().create_endpoint(
        NewEndpoint{.id = Uuid::new_v4(), .slug = slug, .name = slug, .profile_id = profile, .binding_id = binding}));
    // EXPECT, because ASSERT needs a function that returns void. On failure the caller gets a
    // default Uuid.
    EXPECT_TRUE(made.has_value()) << made.error().debug();
    return made ? made->id : Uuid{};
  }
  // Old times everywhere, so a write shows as a moved updated_at.
  void age_everything() {
    // There is no WHERE, so all rows start with equal times and two rows can later be compared
    // with each other.
    static constexpr sql::Statement profiles = sql::Statement::both(
        "UPDATE agent_profiles SET updated_at = '2020-01-02T03:04:05.000Z', created_at = '2020-01-02T03:04:05.000Z'");
    static constexpr sql::Statement endpoints =
        sql::Statement::both("UPDATE agent_endpoints SET updated_at = '2020-01-02T03:04:05.000Z'");
    exec(profiles);
    exec(endpoints);
  }
  std::vector<Uuid> members(const Uuid& app) {
    // The order by id makes the result comparable with sorted(), since tests name the ids in
    // fixture order, which need not be id order.
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT binding_id FROM project_bindings WHERE project_id = $1 ORDER BY binding_id");
    return run(db().pool().fetch_all<Uuid>(q, app)).value();
  }
  static std::vector<Uuid> sorted(std::vector<Uuid> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Reads the row anew on each call, so a test that compares before and after must keep its own
  // copy.
  AgentEndpointRow endpoint(const Uuid& id) { return run(db().get_endpoint(id)).value(); }
  AgentProfileRow profile(const Uuid& id) { return run(db().get_profile(id)).value(); }

  Uuid app_, other_app_, profile_, neighbour_, binding_, neighbour_binding_, endpoint_, neighbour_endpoint_;
};

TEST_P(ProfileArchiveTest, TheGlobalArchiveSetsTheMarkOnceAndTouchesNothingElse) {
  // Read after the ageing, so its updated_at is the 2020 time that both later comparisons use.
  const AgentProfileRow before = profile(profile_);
  auto first = run(db().archive_profile(profile_));
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(*first, 1);
  const AgentProfileRow archived = profile(profile_);
  ASSERT_TRUE(archived.archived_at);
  EXPECT_GT(archived.updated_at, before.updated_at);

  // Sets only updated_at back. The two archive calls can run within the same clock tick, so
  // comparing their times directly could fail; from 2020 a second write is certain to show.
  static constexpr sql::Statement age =
      sql::Statement::both("UPDATE agent_profiles SET updated_at = '2020-01-02T03:04:05.000Z' WHERE id = $1");
  exec(age, profile_);
  // A repeat still counts 1: the archived row is matched again and its updated_at moves, while
  // archived_at keeps the first time.
  EXPECT_EQ(run(db().archive_profile(profile_)).value(), 1);
  const AgentProfileRow again = profile(profile_);
  EXPECT_EQ(again.archived_at, archived.archived_at);
  EXPECT_GT(again.updated_at, before.updated_at);

  // An unknown id is a count of 0 here, not an error as in archive_project_profile.
  EXPECT_EQ(run(db().archive_profile(Uuid::new_v4())).value(), 0);
  EXPECT_TRUE(endpoint(endpoint_).enabled);
  EXPECT_EQ(members(app_), sorted({binding_, neighbour_binding_}));
  EXPECT_EQ(members(other_app_), sorted({binding_, neighbour_binding_}));
}

TEST_P(ProfileArchiveTest, TheAppArchiveDisablesEndpointsAndLeavesThisAppOnly) {
  auto archived = run(db().archive_project_profile(app_, profile_));
  ASSERT_TRUE(archived.has_value()) << archived.error().debug();
  EXPECT_TRUE(profile(profile_).archived_at);
  EXPECT_FALSE(endpoint(endpoint_).enabled);
  // Both endpoints began with the same 2020 time, so a later one here shows that the write moved
  // this row's updated_at.
  EXPECT_GT(endpoint(endpoint_).updated_at, endpoint(neighbour_endpoint_).updated_at);
  EXPECT_TRUE(endpoint(neighbour_endpoint_).enabled);
  EXPECT_FALSE(profile(neighbour_).archived_at);
  EXPECT_EQ(members(app_), std::vector<Uuid>{neighbour_binding_});
  EXPECT_EQ(members(other_app_), sorted({binding_, neighbour_binding_}));
  // Only the link to app-one is gone; both binding rows still exist.
  EXPECT_EQ(count("agent_bindings"), 2);

  // Archived again: the first mark stays, the endpoints stay disabled, nothing fails.
  const AgentProfileRow first = profile(profile_);
  // The first archive removed this link. Without putting it back, the membership check below would
  // pass even if the second call removed nothing.
  link(app_, binding_);
  ASSERT_TRUE(run(db().archive_project_profile(app_, profile_)).has_value());
  EXPECT_EQ(profile(profile_).archived_at, first.archived_at);
  EXPECT_EQ(members(app_), std::vector<Uuid>{neighbour_binding_});
}

TEST_P(ProfileArchiveTest, AnotherAppsOrAnUnknownProfileIsNotFoundAndChangesNothing) {
  // In the first pair the profile exists and its binding is linked to other_app_, yet it belongs
  // to app_: a link alone gives no right to archive. The second pair is an unknown id under an
  // existing App.
  for (const auto& [app, id] : {std::pair{other_app_, profile_}, std::pair{app_, Uuid::new_v4()}}) {
    auto refused = run(db().archive_project_profile(app, id));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::NotFound);
  }
  EXPECT_FALSE(profile(profile_).archived_at);
  EXPECT_TRUE(endpoint(endpoint_).enabled);
  EXPECT_EQ(members(app_), sorted({binding_, neighbour_binding_}));
  EXPECT_EQ(members(other_app_), sorted({binding_, neighbour_binding_}));
}

TEST_P(ProfileArchiveTest, AProfileWithoutEndpointsOrBindingsIsArchived) {
  const Uuid bare = create_app_profile(app_, "bare").id;
  // Having no endpoints to disable and no links to delete must not be taken for a missing profile.
  ASSERT_TRUE(run(db().archive_project_profile(app_, bare)).has_value());
  EXPECT_TRUE(profile(bare).archived_at);
  EXPECT_EQ(members(app_), sorted({binding_, neighbour_binding_}));
}

TEST_P(ProfileArchiveTest, TheGlobalListHoldsEveryAppsUnarchivedProfilesOldestFirst) {
  const Uuid foreign = create_app_profile(other_app_, "foreign").id;
  const Uuid orphan = add_profile(std::nullopt, "orphan");
  static constexpr sql::Statement at = sql::Statement::both("UPDATE agent_profiles SET created_at = $2 WHERE id = $1");
  // The step is one day in milliseconds, so day(2) is 1'600'172'800'000 and no two profiles tie.
  // The archived neighbour_ at day 3 would stand between foreign and orphan if it were listed.
  const auto day = [](std::int64_t n) { return from_unix_ms(1'600'000'000'000 + n * 86'400'000); };
  exec(at, profile_, day(1));
  exec(at, neighbour_, day(3));
  exec(at, foreign, day(2));
  exec(at, orphan, day(4));
  archive_profile(neighbour_);
  auto listed = run(db().list_all_profiles());
  ASSERT_TRUE(listed.has_value()) << listed.error().debug();
  std::vector<Uuid> ids;
  for (const AgentProfileRow& row : *listed) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<Uuid>{profile_, foreign, orphan}));
  // The last row is the orphan, which shows that a profile without an App is listed too.
  EXPECT_FALSE(listed->back().project_id);
}

// TEST_P cases run only through an instantiation, so the suite needs this line.
WEXO_INSTANTIATE_DIALECTS(ProfileArchiveTest);

}  // namespace profile_archive_test
}  // namespace wexo::server::db
