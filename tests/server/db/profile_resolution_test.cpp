// Invocation profile resolution: the caller bucket and the rollout walk, then the whole resolution on
// both dialects (selector forms, pinned versions, the active-version fallback, capability choice).
#include "server/db/profile_resolution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db {
namespace profile_resolution_test {

// Checks how an invocation finds its profile version and capability. The plain tests call the
// bucket hash and the rollout walk directly with rows built in memory, while the fixture tests
// store profiles, versions, capabilities and rollout rows and then resolve them through the
// database on each dialect. Both halves lean on this fixed id: the bucket depends on the profile
// id, so the bucket numbers asserted in memory also hold for a stored profile created with it.
// Fixture helpers must run in order of reference: profile, then version, then capability, rollout
// row or active version.
const Uuid kProfileOne = Uuid::parse("00000000-0000-0000-0000-000000000001").value();

// Builds rollout rows in the order of the given weights. The last byte of the version id holds the
// row's position, so rows_of({7000, 3000}) yields ids ending in 1 and 2, and a test can tell from
// the id alone which row was picked. The counter is one byte wide, which limits a list to 255
// distinct rows.
std::vector<ProfileRolloutRow> rows_of(std::initializer_list<std::int32_t> weights) {
  std::vector<ProfileRolloutRow> rows;
  std::uint8_t n = 0;
  for (std::int32_t weight : weights) {
    Uuid::Octets octets{};
    // The increment comes before the store, so the first row gets 1 and no row carries the
    // all-zero id.
    octets[15] = ++n;
    rows.push_back(ProfileRolloutRow{kProfileOne, Uuid(octets), weight, {}, {}});
  }
  return rows;
}
// The 1-based position of the row the bucket falls to.
int chosen(const std::vector<ProfileRolloutRow>& rows, std::int32_t bucket) {
  // Reads back the position that rows_of wrote into byte 15, so it is meaningful only for rows
  // built there.
  return choose_rollout_row(rows, bucket).profile_version_id.bytes()[15];
}

TEST(ProfileRolloutBucket, HashesTheProfileIdWithTheCallerId) {
  // Exact numbers are asserted because a change in the hash would silently move callers to other
  // versions. A missing caller id must land where the literal "anonymous" does, here 4137.
  EXPECT_EQ(profile_rollout_bucket(kProfileOne, std::string("abc")), 7603);
  EXPECT_EQ(profile_rollout_bucket(kProfileOne, std::nullopt), 4137);
  EXPECT_EQ(profile_rollout_bucket(kProfileOne, std::string("anonymous")), 4137);
  // A given but empty caller id adds no bytes: the id's 16 bytes alone.
  EXPECT_NE(profile_rollout_bucket(kProfileOne, std::string("")), 4137);
  EXPECT_EQ(profile_rollout_bucket(kProfileOne, std::string("")), 1804);
  // The bucket belongs to the profile as well as to the caller.
  EXPECT_NE(profile_rollout_bucket(Uuid::parse("00000000-0000-0000-0000-000000000002").value(), std::string("abc")),
            7603);
}

TEST(ProfileRolloutBucket, WalkPicksTheFirstRowWhoseRunningTotalExceedsTheBucket) {
  struct Case {
    std::vector<ProfileRolloutRow> rows;
    std::int32_t bucket;
    int expected;
  };
  // With weights 7000 and 3000 the running totals are 7000 and 10000. Bucket 6999 is below 7000
  // and takes row 1; bucket 7000 is not below it, so the walk goes on to row 2. With 6000 and 2000
  // the total stops at 8000, so buckets 8000 and 9999 exceed each sum and fall to the last row.
  const Case cases[] = {
      {rows_of({7000, 3000}), 7603, 2},
      {rows_of({7000, 3000}), 4137, 1},
      {rows_of({7000, 3000}), 6999, 1},
      {rows_of({7000, 3000}), 7000, 2},
      {rows_of({7000, 3000}), 0, 1},
      {rows_of({6000, 2000}), 5999, 1},
      {rows_of({6000, 2000}), 6000, 2},
      {rows_of({6000, 2000}), 7999, 2},
      {rows_of({6000, 2000}), 8000, 2},
      {rows_of({6000, 2000}), 9999, 2},
      {rows_of({1}), 0, 1},
      {rows_of({1}), 9999, 1},
      {rows_of({10000}), 9999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bucket " << c.bucket << ", " << c.rows.size() << " rows");
    EXPECT_EQ(chosen(c.rows, c.bucket), c.expected);
  }
}

// Compares choose_profile_version with hashing and walking by hand, for many callers and rollout
// shapes. The walk itself is pinned by the fixed table in the test before, so here agreement
// between the two paths is enough.
TEST(ProfileRolloutBucket, ChosenVersionIsTheRowOfTheCallersBucket) {
  // Callers whose buckets are the lowest, the highest and next to them, and a spread of others.
  std::map<std::int32_t, std::string> wanted = {{0, ""}, {1, ""}, {9998, ""}, {9999, ""}};
  std::vector<std::optional<std::string>> callers = {std::nullopt, std::string(""), std::string("abc")};
  // Tries caller-0, caller-1 and so on until each of the four edge buckets has a caller. An empty
  // string in the map marks a bucket still without one, so the loop has no fixed bound and relies
  // on the hash reaching 0, 1, 9998 and 9999.
  for (int n = 0; std::any_of(wanted.begin(), wanted.end(), [](const auto& w) { return w.second.empty(); }); ++n) {
    const std::string caller = "caller-" + std::to_string(n);
    auto found = wanted.find(profile_rollout_bucket(kProfileOne, caller));
    // The first caller found for a bucket is kept; later ones with the same bucket are passed
    // over.
    if (found != wanted.end() && found->second.empty()) found->second = caller;
    // Every 97th name joins the list whatever its bucket, which gives the spread of ordinary
    // callers without testing each name tried.
    if (n % 97 == 0) callers.emplace_back(caller);
  }
  for (const auto& [bucket, caller] : wanted) callers.emplace_back(caller);

  // The last byte 0xaa is 170, while the rows below end in 1 to 3, so a wrong fall back to the
  // active version would show as a mismatch.
  const Uuid active = Uuid::parse("00000000-0000-0000-0000-0000000000aa").value();
  // The totals fall below, on and above 10000. In {10000, 3000} the first sum already exceeds the
  // highest bucket 9999, so row 2 is out of reach; in {9998, 1, 1} buckets 9998 and 9999 each get
  // a row of their own.
  const std::vector<std::vector<ProfileRolloutRow>> rollouts = {
      rows_of({10000}),      rows_of({1}),       rows_of({5000}), rows_of({10000, 3000}),      rows_of({9999, 1}),
      rows_of({5000, 5000}), rows_of({1, 9999}), rows_of({1, 1}), rows_of({7000, 2000, 1000}), rows_of({9998, 1, 1}),
  };
  for (const auto& rows : rollouts) {
    const ProfileVersionChoices choices{.profile_id = kProfileOne, .active_version_id = active, .rollout = rows};
    for (const auto& caller : callers) {
      const std::int32_t bucket = profile_rollout_bucket(kProfileOne, caller);
      SCOPED_TRACE(::testing::Message() << rows.size() << " rows, first of weight " << rows.front().weight_bps
                                        << ", bucket " << bucket);
      EXPECT_EQ(choose_profile_version(choices, caller), choose_rollout_row(rows, bucket).profile_version_id);
    }
  }
  // Without rollout rows the active version serves every caller.
  EXPECT_EQ(choose_profile_version(ProfileVersionChoices{.profile_id = kProfileOne, .active_version_id = active},
                                   std::string("abc")),
            active);
}

// Holds one App and the helpers that write rows for it. The tests give versions provider keys such
// as "v2", so one string comparison tells which version and capability a resolution ended at.
class ProfileResolutionTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // A fatal failure or a skip in the base SetUp returns only from that function, so it is
    // checked here before the database is used.
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
  }

  // Without an id or App the profile gets whatever id the helper assigns and belongs to app_.
  // Tests that assert exact buckets must pass the id, since the bucket is derived from it.
  Uuid profile(const std::string& slug, std::optional<Uuid> id = std::nullopt, std::optional<Uuid> app = std::nullopt) {
    return create_app_profile(app.value_or(app_), slug, id).id;
  }
  // A version with one chat capability whose provider key names the version.
  Uuid version(const Uuid& profile_id, std::int32_t number, bool archived = false) {
    const Uuid id = add_version(profile_id, number, Json::object(), archived);
    add_capability_at(id, "chat", "v" + std::to_string(number), "2020-01-01T00:00:00.000Z");
    return id;
  }
  // The creation time is a parameter because the choice between capabilities of one kind depends
  // on it, and the id is optional for the tests where it breaks a tie. The time is passed as a
  // string, which the Postgres text casts to timestamptz. The fixed config {"n":1} is read back by
  // a later test.
  Uuid add_capability_at(const Uuid& version_id, const std::string& kind, const std::string& key,
                         const std::string& created_at, std::optional<Uuid> id = std::nullopt) {
    static constexpr sql::Statement q{
        .sqlite =
            "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, provider_type, provider_key, "
            "resource_id, config, created_at) VALUES ($1, $2, $3, 'openai', $4, 'model-1', '{\"n\":1}', $5)",
        .postgres =
            "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, provider_type, "
            "provider_key, resource_id, config, created_at) VALUES ($1, $2, $3, 'openai', $4, 'model-1', "
            "'{\"n\":1}', $5::timestamptz)"};
    const Uuid capability = id.value_or(Uuid::new_v4());
    exec(q, capability, version_id, kind, key, created_at);
    return capability;
  }
  // Inserts the row directly and not through set_profile_rollout, which refuses totals other than
  // 10000 and archived versions. The tests need such rows to see how resolution treats them.
  void rollout_row(const Uuid& profile_id, const Uuid& version_id, std::int32_t weight) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps) VALUES ($1, $2, $3)");
    exec(q, profile_id, version_id, weight);
  }
  void set_active(const Uuid& profile_id, const Uuid& version_id) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE agent_profiles SET active_version_id = $2 WHERE id = $1");
    // Arguments bind by number, not by place in the text: $1 is the profile in the WHERE clause
    // and $2 the new active version.
    exec(q, profile_id, version_id);
  }

  // Resolves within app_. The caller comes second here but last in the database call, and
  // std::nullopt differs from an empty string: the first hashes as "anonymous", the second adds no
  // bytes.
  Result<ResolvedProfileCapabilityRow, ApiError> resolve(const std::string& selector,
                                                         std::optional<std::string> caller = std::nullopt,
                                                         std::optional<Uuid> pinned = std::nullopt,
                                                         const std::string& kind = "chat") {
    return run(db().resolve_invocation_profile(app_, selector, pinned, kind, caller));
  }
  // The provider key of the resolved capability ("v<number>"), or the error's debug form.
  std::string key_of(const Result<ResolvedProfileCapabilityRow, ApiError>& resolved) {
    // Putting the error text in place of the key lets one EXPECT_EQ cover both outcomes and print
    // the reason when a resolution fails.
    return resolved ? resolved->provider_key : resolved.error().debug();
  }

  Uuid app_;
};

TEST_P(ProfileResolutionTest, CallerBucketChoosesTheRolloutRow) {
  // The fixed id makes the buckets the same as in the in-memory tests: 7603 for "abc" is past 7000
  // and reaches version 2, while 4137 and 1804 stay with version 1.
  const Uuid id = profile("support", kProfileOne);
  const Uuid a = version(id, 1);
  const Uuid b = version(id, 2);
  rollout_row(id, a, 7000);
  rollout_row(id, b, 3000);
  EXPECT_EQ(key_of(resolve("support", "abc")), "v2");  // bucket 7603
  EXPECT_EQ(key_of(resolve("support")), "v1");         // "anonymous": 4137
  EXPECT_EQ(key_of(resolve("support", "")), "v1");     // 1804

  // Weights that total 8000: buckets from 8000 fall to the last row.
  const Uuid other = profile("sales", Uuid::parse("00000000-0000-0000-0000-000000000003").value());
  const Uuid c = version(other, 1);
  const Uuid d = version(other, 2);
  rollout_row(other, c, 6000);
  rollout_row(other, d, 2000);
  int found = 0;
  for (const char* caller : {"abc", "anonymous", "x", "y", "z", "caller-1", "caller-2", "caller-3"}) {
    const std::int32_t bucket = profile_rollout_bucket(other, std::string(caller));
    SCOPED_TRACE(::testing::Message() << caller << " bucket " << bucket);
    // Buckets 6000 to 7999 belong to the second row by weight and those from 8000 get it as the
    // last row, so a single comparison with 6000 covers both.
    EXPECT_EQ(key_of(resolve("sales", std::string(caller))), bucket < 6000 ? "v1" : "v2");
    // Adds 1 for a bucket past the total of 8000. Without this count the loop could pass although
    // no caller had tested the fall to the last row.
    found += bucket >= 8000;
  }
  EXPECT_GT(found, 0);  // the cases reach the range past the total

  // A single row is always chosen, whatever its weight.
  const Uuid single = profile("single");
  const Uuid e = version(single, 1);
  rollout_row(single, e, 1);
  for (const char* caller : {"abc", "x", "y", "z"}) EXPECT_EQ(key_of(resolve("single", std::string(caller))), "v1");
}

TEST_P(ProfileResolutionTest, SelectorIsAnIdWhenItReadsAsAUuidElseAnExactSlug) {
  const Uuid id = profile("support");
  const Uuid v = version(id, 1);
  rollout_row(id, v, 10000);
  std::string upper = id.to_string();
  // The cast to unsigned char is needed because std::toupper has undefined behavior for negative
  // values other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Five spellings of one id: hyphenated, upper case, braced, with the urn:uuid: prefix, and 32
  // digits without hyphens. Each must be parsed to the same UUID before the lookup.
  for (const std::string& selector :
       {id.to_string(), upper, "{" + id.to_string() + "}", "urn:uuid:" + id.to_string(), id.to_simple_string()}) {
    SCOPED_TRACE(selector);
    auto found = resolve(selector);
    ASSERT_TRUE(found.has_value()) << found.error().debug();
    EXPECT_EQ(found->profile_id, id);
  }
  EXPECT_EQ(key_of(resolve("support")), "v1");
  // Slugs are compared as they are, with no trimming and no change of case, so each near miss must
  // be refused rather than matched to "support".
  for (const char* miss : {" support", "support ", "SUPPORT", "Support", "missing"}) {
    SCOPED_TRACE(miss);
    EXPECT_EQ(resolve(miss).error().kind(), ApiError::Kind::NotFound);
  }

  // A slug of 32 hex digits reads as a UUID and is looked up only as an id.
  const std::string hex_slug = "0123456789abcdef0123456789abcdef";
  const Uuid hex = profile(hex_slug);
  // With a full rollout the profile can be served, so the miss that follows comes from how the
  // selector is read. The lookup by its real id succeeds and confirms this.
  rollout_row(hex, version(hex, 1), 10000);
  EXPECT_EQ(resolve(hex_slug).error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(resolve(hex.to_string())->profile_id, hex);

  // Another App's profile is not reached by its id or its slug.
  const Uuid other_app = add_app("app-two");
  const Uuid foreign = profile("foreign", std::nullopt, other_app);
  // The foreign profile can be served in its own App, which leaves the App as the only reason for
  // the two refusals.
  rollout_row(foreign, version(foreign, 1), 10000);
  EXPECT_EQ(resolve("foreign").error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(resolve(foreign.to_string()).error().kind(), ApiError::Kind::NotFound);

  // Both selector forms found this profile earlier in the test, so their failure now comes from
  // the archiving.
  archive_profile(id);
  EXPECT_EQ(resolve("support").error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(resolve(id.to_string()).error().kind(), ApiError::Kind::NotFound);
}

TEST_P(ProfileResolutionTest, PinnedVersionIsUsedWhenItIsAnUnarchivedVersionOfTheProfile) {
  const Uuid id = profile("support");
  const Uuid v1 = version(id, 1);
  const Uuid v2 = version(id, 2);
  // Archived from the start, so pinning it must fail although it belongs to the right profile.
  const Uuid v3 = version(id, 3, true);
  // All buckets lead to version 1, so getting "v2" for a pin proves that the pin bypasses the
  // walk.
  rollout_row(id, v1, 10000);
  (void)v3;
  EXPECT_EQ(key_of(resolve("support", std::nullopt, v2)), "v2");  // outside the rollout

  const Uuid other = profile("other");
  const Uuid foreign = version(other, 1);
  // The version exists and has a chat capability, but under another profile. The answer is the
  // same NotFound as for an unknown id, not a separate error.
  auto of_other = resolve("support", std::nullopt, foreign);
  ASSERT_FALSE(of_other.has_value());
  EXPECT_EQ(of_other.error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(of_other.error().status(), 404u);
  EXPECT_EQ(resolve("support", std::nullopt, v3).error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(resolve("support", std::nullopt, Uuid::new_v4()).error().kind(), ApiError::Kind::NotFound);
}

TEST_P(ProfileResolutionTest, WithoutRolloutRowsTheActiveVersionServes) {
  const Uuid id = profile("support");
  const Uuid v1 = version(id, 1);
  const Uuid v2 = version(id, 2);
  (void)v1;
  // Two versions exist but none is active and there is no rollout row. Resolution must not pick
  // one by itself, for example the newest.
  EXPECT_EQ(resolve("support").error().kind(), ApiError::Kind::NotFound);
  set_active(id, v2);
  EXPECT_EQ(key_of(resolve("support")), "v2");
  // A rollout row, once there, wins over the active version.
  rollout_row(id, v1, 10000);
  EXPECT_EQ(key_of(resolve("support")), "v1");
}

TEST_P(ProfileResolutionTest, CapabilityOfTheChosenVersionOnlyOldestFirstThenById) {
  const Uuid id = profile("support");
  const Uuid v1 = version(id, 1);
  const Uuid v2 = add_version(id, 2);  // no capability yet
  add_capability_at(v1, "embedding", "v1-embedding", "2020-01-01T00:00:00.000Z");
  // The full weight sends every bucket to version 2, while version 1 has both a chat and an
  // embedding capability. A fallback to version 1 would therefore succeed and be noticed.
  rollout_row(id, v2, 10000);

  // The chosen version lacks the kind: not found, with no try on version 1.
  EXPECT_EQ(resolve("support", std::nullopt, std::nullopt, "embedding").error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(resolve("support").error().kind(), ApiError::Kind::NotFound);

  // The older of two wins even with the larger id; of equal times the smaller id wins.
  const Uuid high = Uuid::parse("ffffffff-ffff-4fff-bfff-ffffffffffff").value();
  const Uuid low = Uuid::parse("00000000-0000-4000-8000-000000000000").value();
  const Uuid middle = Uuid::parse("80000000-0000-4000-8000-000000000000").value();
  add_capability_at(v2, "chat", "newer", "2022-01-01T00:00:00.000Z", low);
  add_capability_at(v2, "chat", "older", "2021-01-01T00:00:00.000Z", high);
  auto older = resolve("support");
  ASSERT_TRUE(older.has_value()) << older.error().debug();
  EXPECT_EQ(older->capability_id, high);
  EXPECT_EQ(older->provider_key, "older");

  // Both tools have the same time and the larger id is written first, so insertion order would
  // give "tool-b" and only the id gives "tool-a".
  add_capability_at(v2, "tool", "tool-b", "2021-01-01T00:00:00.000Z", middle);
  add_capability_at(v2, "tool", "tool-a", "2021-01-01T00:00:00.000Z",
                    Uuid::parse("10000000-0000-4000-8000-000000000000").value());
  EXPECT_EQ(key_of(resolve("support", std::nullopt, std::nullopt, "tool")), "tool-a");

  // The same order when the version is pinned, and when it serves as the active version of a
  // profile without rollout rows.
  const Uuid plain = profile("plain");
  const Uuid active = add_version(plain, 1);
  set_active(plain, active);
  // The newest of the three has the smallest id, and the two from 2021 differ only by id. Time
  // rules out 01..., then 81... comes before fe..., which leaves "plain-older-middle".
  add_capability_at(active, "chat", "plain-newer", "2022-01-01T00:00:00.000Z",
                    Uuid::parse("01000000-0000-4000-8000-000000000000").value());
  add_capability_at(active, "chat", "plain-older-high", "2021-01-01T00:00:00.000Z",
                    Uuid::parse("fe000000-0000-4000-8000-000000000000").value());
  add_capability_at(active, "chat", "plain-older-middle", "2021-01-01T00:00:00.000Z",
                    Uuid::parse("81000000-0000-4000-8000-000000000000").value());
  // Each entry holds selector, pinned version, kind and expected key. Pinned, rollout and active
  // paths must order capabilities alike, whichever way the version was chosen.
  const std::vector<std::tuple<std::string, std::optional<Uuid>, std::string, std::string>> picks = {
      {"support", v2, "chat", "older"},
      {"support", v2, "tool", "tool-a"},
      {"support", v1, "chat", "v1"},
      {"plain", std::nullopt, "chat", "plain-older-middle"},
      {"plain", active, "chat", "plain-older-middle"},
  };
  for (const auto& [selector, pinned, kind, expected] : picks) {
    SCOPED_TRACE(selector + " " + kind);
    EXPECT_EQ(key_of(resolve(selector, std::nullopt, pinned, kind)), expected);
  }
  EXPECT_EQ(resolve("plain", std::nullopt, std::nullopt, "embedding").error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(resolve("support", std::nullopt, v1, "tool").error().kind(), ApiError::Kind::NotFound);
  // The listing spans kinds and follows the same order, time and then id: 10..., 80... and ff...
  // from 2021, then the one from 2022 although its id is the smallest.
  const auto listed = run(db().list_version_capabilities(v2));
  ASSERT_TRUE(listed.has_value());
  // Fatal, because the index accesses below would read past the end of a shorter list.
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0].provider_key, "tool-a");  // 2021, smaller id
  EXPECT_EQ((*listed)[1].provider_key, "tool-b");
  EXPECT_EQ((*listed)[2].provider_key, "older");
  EXPECT_EQ((*listed)[3].provider_key, "newer");
}

// Gives each part of the result its own recognizable value, so a column read into the wrong field
// shows up.
TEST_P(ProfileResolutionTest, ResultCarriesTheProfileVersionAndCapabilityAndRepeats) {
  const Uuid id = profile("support");
  // Written by hand because the test needs known values in the persona, runtime, presentation and
  // source columns.
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO agent_profile_versions (id, profile_id, version_number, persona, runtime, presentation, source, "
      "content_hash) VALUES ($1, $2, 7, '{\"files\":{},\"tone\":\"dry\"}', '{\"generation\":{\"maxTokens\":64}}', "
      "'{\"title\":\"Support\"}', '{\"type\":\"manual\"}', 'hash')");
  const Uuid v = Uuid::new_v4();
  exec(q, v, id);
  const Uuid capability = add_capability_at(v, "speech", "voice", "2020-01-01T00:00:00.000Z");
  rollout_row(id, v, 10000);

  auto first = resolve("support", std::string("caller"), std::nullopt, "speech");
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(first->profile_id, id);
  EXPECT_EQ(first->profile_slug, "support");
  EXPECT_EQ(first->profile_name, "Name support");
  EXPECT_EQ(first->profile_version_id, v);
  EXPECT_EQ(first->version_number, 7);
  EXPECT_EQ(first->capability_id, capability);
  EXPECT_EQ(first->capability_kind, "speech");
  EXPECT_EQ(first->provider_type, "openai");
  EXPECT_EQ(first->provider_key, "voice");
  EXPECT_EQ(first->resource_id, "model-1");
  // This is the {"n":1} stored by add_capability_at, read back as parsed JSON and not as text.
  EXPECT_EQ(first->capability_config["n"], 1u);
  EXPECT_EQ(first->persona["tone"], "dry");
  EXPECT_EQ(first->runtime["generation"]["maxTokens"], 64u);
  EXPECT_EQ(first->presentation["title"], "Support");
  EXPECT_EQ(first->source["type"], "manual");

  // Same input, same answer: the choice rests on the caller's hash and a fixed order, not on
  // chance.
  auto again = resolve("support", std::string("caller"), std::nullopt, "speech");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->profile_version_id, first->profile_version_id);
  EXPECT_EQ(again->capability_id, first->capability_id);
  // The kind is matched exactly, so a different case finds nothing.
  EXPECT_EQ(resolve("support", std::string("caller"), std::nullopt, "Speech").error().kind(), ApiError::Kind::NotFound);
}

TEST_P(ProfileResolutionTest, WholeAppResolutionAgreesWithResolvingEachProfile) {
  // Profiles covering each way a resolution goes, then every caller compared one by one.
  const Uuid rolled = profile("rolled", kProfileOne);
  const Uuid rolled_v1 = version(rolled, 1);
  // Without a caller the bucket is 4137 and version 1 serves; "abc" has 7603 and gets version 2.
  // The two passes of the loop below thus take different rows.
  rollout_row(rolled, rolled_v1, 7000);
  rollout_row(rolled, version(rolled, 2), 3000);
  const Uuid active = profile("active");
  version(active, 1);
  set_active(active, version(active, 2));
  // Has a version with a chat capability but neither a rollout row nor an active version, so it
  // must be left out of the result.
  const Uuid unserved = profile("unserved");
  version(unserved, 1);
  const Uuid to_other_kind = profile("to-other-kind");
  set_active(to_other_kind, version(to_other_kind, 1));
  const Uuid embedding_only = add_version(to_other_kind, 2);
  add_capability_at(embedding_only, "embedding", "v2-embedding", "2020-01-01T00:00:00.000Z");
  // The active version 1 has a chat capability, yet the rollout leads to a version with only an
  // embedding. The profile must drop out and not fall back to the active version.
  rollout_row(to_other_kind, embedding_only, 10000);
  const Uuid to_archived = profile("to-archived");
  set_active(to_archived, version(to_archived, 1));
  // The same for a rollout that leads to an archived version: the usable active version 1 must not
  // step in.
  rollout_row(to_archived, version(to_archived, 2, true), 10000);
  const Uuid oldest = profile("oldest");
  const Uuid two_chats = add_version(oldest, 1);
  add_capability_at(two_chats, "chat", "newer", "2022-01-01T00:00:00.000Z");
  add_capability_at(two_chats, "chat", "older", "2021-01-01T00:00:00.000Z");
  set_active(oldest, two_chats);
  const Uuid archived = profile("archived");
  set_active(archived, version(archived, 1));
  archive_profile(archived);
  const Uuid foreign = profile("foreign", std::nullopt, add_app("app-two"));
  set_active(foreign, version(foreign, 1));

  for (const std::optional<std::string>& caller : {std::optional<std::string>(), std::optional<std::string>("abc")}) {
    SCOPED_TRACE(caller.value_or("no caller"));
    auto all = run(db().resolve_app_invocation_profiles(app_, "chat", caller));
    ASSERT_TRUE(all.has_value()) << all.error().debug();
    std::map<Uuid, ResolvedProfileCapabilityRow> by_profile;
    // emplace reports false for a key already present, so this also checks that no profile appears
    // twice in the list.
    for (auto& row : *all) EXPECT_TRUE(by_profile.emplace(row.profile_id, row).second);
    for (const Uuid& id : {rolled, active, unserved, to_other_kind, to_archived, oldest, archived, foreign}) {
      auto one = resolve(id.to_string(), caller);
      const auto found = by_profile.find(id);
      SCOPED_TRACE(key_of(one));
      // Both ways must agree on whether the profile resolves at all. The check is fatal because
      // the lines below dereference both results.
      ASSERT_EQ(found != by_profile.end(), one.has_value());
      if (!one) continue;
      EXPECT_EQ(found->second.profile_version_id, one->profile_version_id);
      EXPECT_EQ(found->second.capability_id, one->capability_id);
      EXPECT_EQ(found->second.provider_key, one->provider_key);
      EXPECT_EQ(found->second.profile_slug, one->profile_slug);
    }
    // Only these three resolve; "rolled" reaches version 1 without a caller and version 2 for "abc".
    EXPECT_EQ(by_profile.size(), 3u);
    // Each count is 0 or 1, so a sum of 3 together with a size of 3 means exactly these profiles
    // were resolved.
    EXPECT_EQ(by_profile.count(rolled) + by_profile.count(active) + by_profile.count(oldest), 3u);
    // The expectations above do not stop the test, and at() would throw if the profile were
    // absent.
    if (by_profile.count(oldest)) {
      EXPECT_EQ(by_profile.at(oldest).provider_key, "older");
    }
  }
}

// The TEST_P bodies run only once the suite is instantiated with its parameters.
WEXO_INSTANTIATE_DIALECTS(ProfileResolutionTest);

}  // namespace profile_resolution_test
}  // namespace wexo::server::db
