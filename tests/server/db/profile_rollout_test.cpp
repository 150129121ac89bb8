// Rollout replacement on both dialects: validation order, the active version, atomicity and the
// complete order of the stored rollout.
#include <gtest/gtest.h>

#include <climits>

#include "server/db/profile_rows.hpp"
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db {
namespace profile_rollout_test {

// Checks that setting a rollout replaces the stored rows and moves the active version, and that a
// refused one changes neither. SetUp creates one profile with two versions; set() sends a new
// rollout, and active() and stored() then read the database again to see what was kept. The tests
// cover the choice of the active version, the order of the validation steps, the versions that may
// not share a rollout, and the order of the listed rows.
class ProfileRolloutTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
    profile_ = create_app_profile(app_, "support").id;
    // Ends the setup on any earlier failure, before versions are added to the profile.
    ASSERT_FALSE(HasFailure());
    a_ = add_version(profile_, 1);
    b_ = add_version(profile_, 2);
  }

  Result<std::vector<ProfileRolloutRow>, ApiError> set(std::vector<ProfileRolloutAllocation> allocations) {
    return run(db().set_profile_rollout(profile_, std::move(allocations)));
  }
  std::optional<Uuid> active() { return run(db().get_profile(profile_))->active_version_id; }
  // Reads the rows through the listing rather than from the result of set(), and keeps their
  // order, so comparisons with it check the order as well.
  std::vector<std::pair<Uuid, std::int32_t>> stored() {
    std::vector<std::pair<Uuid, std::int32_t>> out;
    // Named: a range-for over *temporary keeps only the reference alive, not the Result holding the rows.
    const auto rows = run(db().list_profile_rollouts(profile_));
    for (const auto& row : *rows) out.emplace_back(row.profile_version_id, row.weight_bps);
    return out;
  }

  Uuid app_, profile_, a_, b_;
};

TEST_P(ProfileRolloutTest, HeaviestAllocationBecomesActiveAndTheLastOfEqualWeights) {
  auto one = set({{a_, 10000}});
  ASSERT_TRUE(one.has_value()) << one.error().debug();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].profile_id, profile_);
  EXPECT_EQ(active(), a_);

  // The 6000 of the first allocation beats 4000, so version 1 stays active. In the even split
  // below neither is heavier and the one given last wins.
  auto split = set({{a_, 6000}, {b_, 4000}});
  ASSERT_TRUE(split.has_value()) << split.error().debug();
  EXPECT_EQ(active(), a_);
  EXPECT_EQ(stored(), (std::vector<std::pair<Uuid, std::int32_t>>{{a_, 6000}, {b_, 4000}}));

  auto even = set({{a_, 5000}, {b_, 5000}});
  ASSERT_TRUE(even.has_value()) << even.error().debug();
  EXPECT_EQ(active(), b_);
  EXPECT_EQ(even->size(), 2u);
}

TEST_P(ProfileRolloutTest, RefusalsComeInOrderAndLeaveTheOldRolloutInPlace) {
  // The starting point for the cases below: version 1 active with a split of 6000 to 4000. As
  // refusals change nothing, it holds for each case in turn.
  ASSERT_TRUE(set({{a_, 6000}, {b_, 4000}}).has_value());
  const Uuid other_profile = run(db().create_profile(Uuid::new_v4(), app_, "other", "Other", std::nullopt))->id;
  const Uuid foreign = add_version(other_profile, 1);
  const Uuid archived = add_version(profile_, 3, Json::object(), true);
  std::vector<ProfileRolloutAllocation> eleven;
  // These ids are unknown and the weights total only 11, so later checks would refuse them too.
  // Getting the message about the number of versions proves that this check comes first.
  for (int i = 0; i < 11; ++i) eleven.push_back({Uuid::new_v4(), 1});

  struct Case {
    std::string_view name;
    std::vector<ProfileRolloutAllocation> allocations;
    ApiError::Kind kind;
    std::string_view message;
  };
  // Most entries break a single rule so that the message identifies the check. The weights 0 and
  // 10000, or -1 and 10001, total 10000 and fail only for not being positive. INT32_MAX plus 1
  // does not fit in 32 bits and has its own message, apart from a wrong total such as 9999. The
  // last three have valid weights and so get as far as the check of the versions.
  const Case cases[] = {
      {"empty", {}, ApiError::Kind::Invalid, "a rollout requires between 1 and 10 versions"},
      {"eleven", eleven, ApiError::Kind::Invalid, "a rollout requires between 1 and 10 versions"},
      {"zero weight",
       {{a_, 0}, {b_, 10000}},
       ApiError::Kind::Invalid,
       "rollout versions must be unique and have a positive weight"},
      {"negative weight",
       {{a_, -1}, {b_, 10001}},
       ApiError::Kind::Invalid,
       "rollout versions must be unique and have a positive weight"},
      {"repeated version",
       {{a_, 5000}, {a_, 5000}},
       ApiError::Kind::Invalid,
       "rollout versions must be unique and have a positive weight"},
      {"overflow", {{a_, INT32_MAX}, {b_, 1}}, ApiError::Kind::Invalid, "rollout weights are invalid"},
      {"short total",
       {{a_, 6000}, {b_, 3000}},
       ApiError::Kind::Invalid,
       "rollout weights must total 10000 basis points"},
      {"just short",
       {{a_, 5000}, {b_, 4999}},
       ApiError::Kind::Invalid,
       "rollout weights must total 10000 basis points"},
      {"other profile's version",
       {{a_, 5000}, {foreign, 5000}},
       ApiError::Kind::Invalid,
       "rollout versions must be active versions of this profile"},
      {"archived version",
       {{archived, 10000}},
       ApiError::Kind::Invalid,
       "rollout versions must be active versions of this profile"},
      {"unknown version",
       {{Uuid::new_v4(), 10000}},
       ApiError::Kind::Invalid,
       "rollout versions must be active versions of this profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = set(c.allocations);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), c.kind);
    EXPECT_EQ(refused.error().display(), c.message);
    // Checked after each refusal, since a replacement that removed the old rows before failing
    // would leave the profile without its rollout.
    EXPECT_EQ(active(), a_);
    EXPECT_EQ(stored(), (std::vector<std::pair<Uuid, std::int32_t>>{{a_, 6000}, {b_, 4000}}));
  }
}

// A version whose source has this type counts as managed unless "managed" is the boolean false.
// Managed versions may hold a rollout alone but may not share one.
TEST_P(ProfileRolloutTest, SourceManagedOpenClawVersionsServeAlone) {
  Json managed = Json::object();
  // The "managed" key is left out here, and its absence counts as managed.
  managed["type"] = "openclaw";
  Json unmanaged = managed;
  unmanaged["managed"] = false;
  Json odd = managed;
  odd["managed"] = "no";  // not a boolean: still managed
  const Uuid m = add_version(profile_, 3, managed);
  const Uuid u = add_version(profile_, 4, unmanaged);
  const Uuid o = add_version(profile_, 5, odd);

  // Alone with the full weight a managed version is accepted, which also makes it the active
  // version the refusals must leave in place.
  ASSERT_TRUE(set({{m, 10000}}).has_value());
  for (const Uuid& managed_version : {m, o}) {
    auto refused = set({{managed_version, 5000}, {a_, 5000}});
    ASSERT_FALSE(refused.has_value());
    // The kind is Conflict and not Invalid: the weights are well formed, but the versions cannot
    // be served together.
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Conflict);
    EXPECT_EQ(refused.error().display(), "source-managed OpenClaw profiles support one active version at a time");
    EXPECT_EQ(active(), m);
  }
  auto shared = set({{u, 5000}, {a_, 5000}});
  ASSERT_TRUE(shared.has_value()) << shared.error().debug();
  // Both weights are 5000, so the last allocation, version 1, becomes active.
  EXPECT_EQ(active(), a_);
}

TEST_P(ProfileRolloutTest, EqualWeightsAreOrderedByVersionId) {
  // Two versions whose ids sort opposite to the order in which they are written.
  const Uuid low =
      add_version(profile_, 3, Json::object(), false, *Uuid::parse("00000000-0000-4000-8000-000000000001"));
  const Uuid high =
      add_version(profile_, 4, Json::object(), false, *Uuid::parse("ffffffff-0000-4000-8000-000000000001"));
  // The order given is high, a_, low. The heaviest must come first in the result although it was
  // given second.
  auto rollout = set({{high, 2500}, {a_, 5000}, {low, 2500}});
  ASSERT_TRUE(rollout.has_value()) << rollout.error().debug();
  ASSERT_EQ(rollout->size(), 3u);
  EXPECT_EQ((*rollout)[0].profile_version_id, a_);
  // Written in one transaction, so both 2500 rows may carry the same created_at; give them the same
  // one to be sure the version id decides.
  static constexpr sql::Statement same_time{
      .sqlite = "UPDATE agent_profile_rollouts SET created_at = '2024-01-01T00:00:00.000Z' WHERE profile_id = $1",
      .postgres = "UPDATE agent_profile_rollouts SET created_at = '2024-01-01T00:00:00Z' WHERE profile_id = $1"};
  exec(same_time, profile_);
  // With equal weights and times the id decides, so low precedes high although it was written
  // after it. Listing three times checks that the order does not vary between reads.
  for (int i = 0; i < 3; ++i) {
    auto listed = run(db().list_profile_rollouts(profile_));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].profile_version_id, a_);
    EXPECT_EQ((*listed)[1].profile_version_id, low);
    EXPECT_EQ((*listed)[2].profile_version_id, high);
  }
}

// Runs the suite once for each dialect and uses dialect_name to name the instances.
INSTANTIATE_TEST_SUITE_P(BothDialects, ProfileRolloutTest,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres), testing::dialect_name);

}  // namespace profile_rollout_test
}  // namespace wexo::server::db
