// Profile reads and writes on both dialects.
#include <gtest/gtest.h>

#include "server/db/profile_rows.hpp"
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db {
namespace profile_queries_test {

// Drives the profile queries through the database layer: creating, reading, updating and archiving
// profiles, reading their versions and capabilities, and listing the active agents of an App. A
// profile starts without an active version; a test adds a version and then passes it to activate,
// after which the agent list can show it. Refused calls are checked by error kind, so clashes, bad
// references and missing rows stay distinct for callers.
class ProfileQueriesTest : public testing::MigratedDatabaseTest {
 protected:
  AgentProfileRow create(const Uuid& app, const std::string& slug, std::optional<std::string> description = {}) {
    // The name is built from the slug, for example "Name support". A failure is recorded and gives
    // the caller an empty row.
    auto created = run(db().create_profile(Uuid::new_v4(), app, slug, "Name " + slug, description));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? *created : AgentProfileRow{};
  }
  void activate(const Uuid& profile, const Uuid& version) {
    // A single allocation, so the given version is the only one in the rollout. The agent list
    // then reports it as the active version.
    std::vector<ProfileRolloutAllocation> allocations{{version, 10000}};
    auto set = run(db().set_profile_rollout(profile, allocations));
    ASSERT_TRUE(set.has_value()) << set.error().debug();
  }
};

TEST_P(ProfileQueriesTest, CreateAndReadProfilesAcrossAppsAndArchive) {
  const Uuid app = add_app("app-one");
  const Uuid other = add_app("app-two");
  AgentProfileRow made = create(app, "support", "Helps");
  EXPECT_EQ(made.project_id, app);
  EXPECT_EQ(made.slug, "support");
  EXPECT_EQ(made.description, "Helps");
  EXPECT_FALSE(made.active_version_id);
  EXPECT_FALSE(made.archived_at);

  // The id is new, so only the slug can clash: it is unique within an App.
  auto taken = run(db().create_profile(Uuid::new_v4(), app, "support", "Again", std::nullopt));
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind(), ApiError::Kind::Conflict);
  EXPECT_EQ(taken.error().display(), "resource already exists");
  create(other, "support");  // the same slug in another App
  // The App id is random. A bad reference on a write is Invalid, while a missing row on a read is
  // NotFound.
  auto orphan = run(db().create_profile(Uuid::new_v4(), Uuid::new_v4(), "lost", "Lost", std::nullopt));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(orphan.error().display(), "referenced resource does not exist");

  EXPECT_EQ(run(db().get_project_profile(app, made.id))->id, made.id);
  // The profile exists but belongs to the other App, and the answer is the same kind as for an
  // unknown id.
  EXPECT_EQ(run(db().get_project_profile(other, made.id)).error().kind(), ApiError::Kind::NotFound);
  // Archiving hides the profile from get_project_profile and list_profiles, while get_profile
  // still returns it with its mark.
  archive_profile(made.id);
  auto archived = run(db().get_profile(made.id));
  ASSERT_TRUE(archived.has_value());
  EXPECT_TRUE(archived->archived_at);
  EXPECT_EQ(run(db().get_project_profile(app, made.id)).error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(run(db().get_profile(Uuid::new_v4())).error().kind(), ApiError::Kind::NotFound);
  EXPECT_TRUE(run(db().list_profiles(app))->empty());
  EXPECT_EQ(run(db().list_profiles(other))->size(), 1u);
}

TEST_P(ProfileQueriesTest, UpdateChangesOnlyWhatIsGiven) {
  const Uuid app = add_app("app-one");
  AgentProfileRow made = create(app, "support", "Helps");
  create(app, "sales");

  // The false flag means that the empty description after it is "not given", so "Helps" stays.
  auto untouched = run(db().update_profile(made.id, std::nullopt, std::nullopt, false, std::nullopt));
  ASSERT_TRUE(untouched.has_value()) << untouched.error().debug();
  EXPECT_EQ(untouched->slug, "support");
  EXPECT_EQ(untouched->description, "Helps");
  // Not strictly greater, because the update can fall in the same clock tick as the creation.
  EXPECT_GE(untouched->updated_at, made.updated_at);

  // With the flag true, the same empty description is a value to store, so the text is cleared.
  auto renamed = run(db().update_profile(made.id, std::string("helper"), std::string("Helper"), true, std::nullopt));
  ASSERT_TRUE(renamed.has_value()) << renamed.error().debug();
  EXPECT_EQ(renamed->slug, "helper");
  EXPECT_EQ(renamed->name, "Helper");
  EXPECT_FALSE(renamed->description);

  // Renaming to the slug of a sibling is refused just as creating a second one would be.
  auto clash = run(db().update_profile(made.id, std::string("sales"), std::nullopt, false, std::nullopt));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind(), ApiError::Kind::Conflict);
  EXPECT_EQ(run(db().update_profile(Uuid::new_v4(), std::nullopt, std::nullopt, false, std::nullopt)).error().kind(),
            ApiError::Kind::NotFound);
}

TEST_P(ProfileQueriesTest, VersionsAndCapabilitiesBelongToTheirProfile) {
  const Uuid app = add_app("app-one");
  AgentProfileRow a = create(app, "alpha");
  AgentProfileRow b = create(app, "bravo");
  // The last argument archives the version, and the read below shows that an archived version can
  // still be fetched by id.
  const Uuid version = add_version(a.id, 1, Json::object(), true);
  auto read = run(db().get_profile_version(a.id, version));
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  EXPECT_EQ(read->version_number, 1);
  EXPECT_TRUE(read->archived_at);
  EXPECT_EQ(read->presentation["title"], "v1");
  // The version id is real but is asked for under the wrong profile, so both ids have to match.
  EXPECT_EQ(run(db().get_profile_version(b.id, version)).error().kind(), ApiError::Kind::NotFound);

  add_capability(version, "chat");
  add_capability(version, "tool");
  auto capabilities = run(db().list_version_capabilities(version));
  ASSERT_TRUE(capabilities.has_value()) << capabilities.error().debug();
  EXPECT_EQ(capabilities->size(), 2u);
  // An unknown version gives an empty list, not NotFound.
  EXPECT_TRUE(run(db().list_version_capabilities(Uuid::new_v4()))->empty());
  EXPECT_TRUE(run(db().list_profile_rollouts(a.id))->empty());
}

TEST_P(ProfileQueriesTest, AgentListHoldsActiveUnarchivedProfilesSortedBySlug) {
  const Uuid app = add_app("app-one");
  AgentProfileRow zulu = create(app, "zulu", "Last");
  AgentProfileRow alpha = create(app, "alpha");
  AgentProfileRow idle = create(app, "idle");  // no active version
  AgentProfileRow gone = create(app, "gone");
  const Uuid zulu_v = add_version(zulu.id, 1);
  // Added as tool, then chat, so the expected chat, tool below shows sorting by kind and not
  // insertion order.
  add_capability(zulu_v, "tool");
  add_capability(zulu_v, "chat");
  activate(zulu.id, zulu_v);
  const Uuid alpha_v1 = add_version(alpha.id, 1);
  const Uuid alpha_v2 = add_version(alpha.id, 2);
  // Version 1 stays beside the active version 2; the list must give one row for alpha, with number
  // 2.
  activate(alpha.id, alpha_v2);
  (void)alpha_v1;
  const Uuid gone_v = add_version(gone.id, 1);
  // Activated before it is archived, so only the archive mark can keep this profile out of the
  // list.
  activate(gone.id, gone_v);
  archive_profile(gone.id);
  (void)idle;

  auto all = run(db().list_profiles_with_active_version(app, std::nullopt));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  // Four profiles were made: idle drops out for having no active version and gone for being
  // archived. Zulu was created before alpha, so the order below comes from the slug.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].slug, "alpha");
  EXPECT_EQ((*all)[0].version_number, 2);
  EXPECT_EQ((*all)[0].presentation["title"], "v2");
  EXPECT_TRUE((*all)[0].capability_kinds.empty());
  EXPECT_EQ((*all)[1].slug, "zulu");
  EXPECT_EQ((*all)[1].description, "Last");
  EXPECT_EQ((*all)[1].capability_kinds, (std::vector<std::string>{"chat", "tool"}));

  // An empty id list selects nothing, whereas nullopt above means no filter at all.
  EXPECT_TRUE(run(db().list_profiles_with_active_version(app, std::vector<Uuid>{}))->empty());
  // Naming gone does not bring it back: the filter narrows the active, unarchived profiles and
  // cannot add to them.
  auto only = run(db().list_profiles_with_active_version(app, std::vector<Uuid>{zulu.id, gone.id}));
  ASSERT_TRUE(only.has_value());
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ((*only)[0].id, zulu.id);
}

// Runs each test above once per dialect, with dialect_name supplying the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(BothDialects, ProfileQueriesTest,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres), testing::dialect_name);

}  // namespace profile_queries_test
}  // namespace wexo::server::db
