// Profile version creation on both dialects: numbering, the first activation, atomicity, the
// content hash and concurrent creations for one profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "common/json/reader.hpp"
#include "server/db/profile_content.hpp"
#include "tests/server/db/concurrent_runs.hpp"
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db {
namespace profile_version_create_test {

// Runs version creation through the database object and checks both the returned row and what
// later reads find in the tables. The free helpers build the input: json_of parses literals,
// recording a test failure and returning an empty Json if one is malformed, and capability and
// content assemble a draft from the results. The fixture gives a test one App with one profile,
// which create, profile and rollout then work on. Tests that watch updated_at call age_profile
// before the creation they measure, since two writes close together could otherwise carry the same
// time.
Json json_of(std::string_view text) {
  auto read = json::read_json(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(read).value() : Json();
}

// The provider fields are fixed, so two drafts with the same kind and config are equal. Tests vary
// only the kind, which the schema may refuse, and the config, which enters the content hash.
ProfileCapabilityDraft capability(std::string kind, Json config = Json::object()) {
  ProfileCapabilityDraft draft;
  draft.kind = std::move(kind);
  draft.provider_type = "openai";
  draft.provider_key = "main";
  draft.config = std::move(config);
  return draft;
}

// Without an argument the version has one "chat" capability; content({}) passes an empty list and
// so gives a version with none. Parts not set here keep their defaults until a test fills them.
NewProfileVersion content(std::vector<ProfileCapabilityDraft> capabilities = {capability("chat")}) {
  NewProfileVersion version;
  version.persona = json_of(R"({"files":{},"role":"helper"})");
  version.capabilities = std::move(capabilities);
  return version;
}

class ProfileVersionCreateTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so without this
    // check the next lines would use a database that was never prepared.
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
    profile_ = create_app_profile(app_, "support").id;
    // HasFailure also counts non-fatal failures from the helpers above. Turning them into a fatal
    // one here keeps the test body from running on a missing App or profile.
    ASSERT_FALSE(HasFailure());
  }

  // ASSERT macros need a function returning void, so a failed creation is recorded with EXPECT and
  // the caller goes on with a default row.
  ProfileVersionRow create(const NewProfileVersion& version) {
    auto made = run(db().create_profile_version(profile_, version));
    EXPECT_TRUE(made.has_value()) << made.error().debug();
    return made ? std::move(made).value() : ProfileVersionRow{};
  }
  AgentProfileRow profile() { return run(db().get_profile(profile_)).value(); }
  // Keeps the order in which the rows are listed. Tests compare the whole vector, so an extra row
  // or a changed order fails as well as a wrong weight.
  std::vector<std::pair<Uuid, std::int32_t>> rollout() {
    std::vector<std::pair<Uuid, std::int32_t>> out;
    const auto rows = run(db().list_profile_rollouts(profile_));
    for (const auto& row : *rows) out.emplace_back(row.profile_version_id, row.weight_bps);
    return out;
  }
  // Puts the profile's updated_at far in the past, so any write of "now" shows.
  void age_profile() {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE agent_profiles SET updated_at = '2020-01-02T03:04:05.000Z' WHERE id = $1");
    exec(q, profile_);
  }

  Uuid app_, profile_;
};

TEST_P(ProfileVersionCreateTest, FirstVersionBecomesActiveWithTheWholeRollout) {
  age_profile();
  const Timestamp aged = profile().updated_at;
  NewProfileVersion version = content({capability("chat"), capability("tool"), capability("chat")});
  version.runtime = json_of(R"({"generation":{"maxTokens":256}})");
  version.change_summary = "first";
  ProfileVersionRow made = create(version);

  EXPECT_EQ(made.profile_id, profile_);
  EXPECT_EQ(made.version_number, 1);
  EXPECT_EQ(made.change_summary, "first");
  EXPECT_FALSE(made.archived_at);
  EXPECT_EQ(made.persona["role"], "helper");
  EXPECT_EQ(made.runtime["generation"]["maxTokens"], 256u);
  // Recomputed from the input drafts, not from the stored row. The five parts passed are all that
  // the hash covers; the change summary is not among them.
  EXPECT_EQ(made.content_hash, profile_version_content_hash(version.persona, version.runtime, version.presentation,
                                                            version.source, version.capabilities)
                                   .value());
  AgentProfileRow after = profile();
  EXPECT_EQ(after.active_version_id, made.id);
  EXPECT_GT(after.updated_at, aged);
  // A single row with weight 10000, which is the full rollout in basis points.
  EXPECT_EQ(rollout(), (std::vector<std::pair<Uuid, std::int32_t>>{{made.id, 10000}}));

  // Every capability of the list is stored, two equal ones as two rows.
  const auto capabilities = run(db().list_version_capabilities(made.id));
  ASSERT_TRUE(capabilities.has_value());
  ASSERT_EQ(capabilities->size(), 3u);
  EXPECT_EQ(std::count_if(capabilities->begin(), capabilities->end(), [](const auto& c) { return c.kind == "chat"; }),
            2);
  EXPECT_NE((*capabilities)[0].id, (*capabilities)[1].id);
}

TEST_P(ProfileVersionCreateTest, LaterVersionsStayInactiveAndLeaveTheProfileAlone) {
  const ProfileVersionRow first = create(content());
  create(content());
  create(content());
  // Aged only after three creations, because the first one activates itself and so writes the
  // profile. Only the fourth is measured.
  age_profile();
  const AgentProfileRow before = profile();

  const ProfileVersionRow fourth = create(content({}));
  EXPECT_EQ(fourth.version_number, 4);
  EXPECT_TRUE(run(db().list_version_capabilities(fourth.id))->empty());
  const AgentProfileRow after = profile();
  EXPECT_EQ(after.active_version_id, first.id);
  EXPECT_EQ(after.updated_at, before.updated_at);
  EXPECT_EQ(rollout(), (std::vector<std::pair<Uuid, std::int32_t>>{{first.id, 10000}}));
}

TEST_P(ProfileVersionCreateTest, ArchivedVersionsCountAndAProfileWithoutActiveVersionGetsOne) {
  // Versions 1 to 5 (5 archived), no active version, and an older rollout row left on version 2.
  Uuid second;
  for (std::int32_t n = 1; n <= 5; ++n) {
    // Version 5 is both the highest and the archived one. Numbering that skipped archived versions
    // would hand out 5 again instead of 6.
    const Uuid id = add_version(profile_, n, Json::object(), n == 5);
    if (n == 2) second = id;
  }
  static constexpr sql::Statement old_row = sql::Statement::both(
      "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps) VALUES ($1, $2, 4000)");
  exec(old_row, profile_, second);

  const ProfileVersionRow sixth = create(content());
  EXPECT_EQ(sixth.version_number, 6);
  EXPECT_EQ(profile().active_version_id, sixth.id);
  // The older row keeps its 4000. The sixth version comes first in the list although its row was
  // inserted later.
  EXPECT_EQ(rollout(), (std::vector<std::pair<Uuid, std::int32_t>>{{sixth.id, 10000}, {second, 4000}}));
}

TEST_P(ProfileVersionCreateTest, UnknownProfileIsNotFoundAndAnArchivedOneIsAccepted) {
  auto unknown = run(db().create_profile_version(Uuid::new_v4(), content()));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(unknown.error().status(), 404u);
  EXPECT_EQ(count("agent_profile_versions"), 0);
  EXPECT_EQ(count("agent_profile_capabilities"), 0);

  archive_profile(profile_);
  EXPECT_EQ(create(content()).version_number, 1);
}

TEST_P(ProfileVersionCreateTest, KindOutsideTheSchemaFailsAndLeavesNothing) {
  age_profile();
  const AgentProfileRow before = profile();
  // The first capability is written before the second one fails.
  auto refused = run(db().create_profile_version(profile_, content({capability("chat"), capability("vision")})));
  ASSERT_FALSE(refused.has_value());
  // The kind is refused by the database, so the error is a Database one with status 500, not an
  // Invalid one.
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Database) << refused.error().debug();
  EXPECT_EQ(refused.error().status(), 500u);
  // The version and its "chat" capability were already written when "vision" failed, so zero rows
  // here show that the whole creation is rolled back as one transaction.
  EXPECT_EQ(count("agent_profile_versions"), 0);
  EXPECT_EQ(count("agent_profile_capabilities"), 0);
  EXPECT_EQ(count("agent_profile_rollouts"), 0);
  const AgentProfileRow after = profile();
  EXPECT_FALSE(after.active_version_id);
  EXPECT_EQ(after.updated_at, before.updated_at);

  // The failed call took no number.
  EXPECT_EQ(create(content()).version_number, 1);
}

TEST_P(ProfileVersionCreateTest, HashIgnoresKeyOrderAndChangeSummary) {
  NewProfileVersion one = content({capability("chat", json_of(R"({"model":"m","temperature":0.5,"stop":["a"]})"))});
  one.source = json_of(R"({"type":"manual","detail":{"b":1,"a":2.0}})");
  one.change_summary = "one";
  NewProfileVersion two = content({capability("chat", json_of(R"({"stop":["a"],"temperature":0.5,"model":"m"})"))});
  two.source = json_of(R"({"detail":{"a":2.0,"b":1},"type":"manual"})");
  two.change_summary = "two";
  // Copied from the second draft, so the form of one number in source is the only difference that
  // can change the hash.
  NewProfileVersion other = two;
  other.source = json_of(R"({"detail":{"a":2,"b":1},"type":"manual"})");  // 2 is not 2.0

  const ProfileVersionRow a = create(one);
  const ProfileVersionRow b = create(two);
  const ProfileVersionRow c = create(other);
  // Equal content is not merged: the second creation still stores a version of its own under the
  // next number.
  EXPECT_EQ(b.version_number, a.version_number + 1);
  EXPECT_EQ(a.content_hash, b.content_hash);
  EXPECT_NE(a.content_hash, c.content_hash);
  EXPECT_EQ(a.content_hash.size(), 64u);
}

// Eight creations at once for one profile: eight distinct, consecutive numbers and no failure (on
// SQLite each waits for the write lock instead of failing).
TEST_P(ProfileVersionCreateTest, ConcurrentCreationsGetConsecutiveNumbers) {
  constexpr int kCreations = 8;
  const NewProfileVersion version = content();
  std::vector<Result<ProfileVersionRow, ApiError>> results;
  // Hides the fixture's create, which is a plain function that calls run itself. The captures are
  // references, so version and results must outlive the run below.
  auto create = [&]() -> sql::Awaitable<void> {
    auto made = co_await db().create_profile_version(profile_, version);
    results.push_back(std::move(made));
  };
  ASSERT_TRUE(run(wexo::testing::all_at_once(kCreations, create)));

  std::vector<std::int32_t> numbers;
  for (const auto& made : results) {
    ASSERT_TRUE(made.has_value()) << made.error().debug();
    numbers.push_back(made->version_number);
  }
  // Results are stored as creations finish, which need not follow their numbers. After sorting,
  // the exact list rules out both gaps and duplicates.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Only one of the eight may find the profile without an active version. Two that both activated
  // themselves would leave two rollout rows.
  EXPECT_EQ(rollout().size(), 1u);
  EXPECT_EQ(count("agent_profile_versions"), kCreations);
}

// A TEST_P body runs only through an instantiation of its suite, which this line provides.
WEXO_INSTANTIATE_DIALECTS(ProfileVersionCreateTest);

}  // namespace profile_version_create_test
}  // namespace wexo::server::db
