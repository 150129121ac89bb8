// Runtime release storage and the active release of a deployment, on both dialects.
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "server/db/release_rows.hpp"
#include "tests/server/db/deployment_fixture.hpp"

namespace wexo::server::db {
namespace release_queries_test {

// Has the shape of a SHA-256 content hash, the prefix and 64 hex digits, but is not computed from
// any manifest. Equal digits give equal hashes, which is how a test creates a content clash.
std::string hash_of(char digit) { return "sha256:" + std::string(64, digit); }

// Offers two ways to store a release: insert returns the outcome for the tests that examine it,
// and publish is for setup, where a failure is simply an error.
class ReleaseQueries : public wexo::testing::DeploymentFixture {
 protected:
  // Every call uses a new id, so a refusal can only come from the project, the version or the
  // hash.
  Result<RuntimeReleaseRow, ApiError> insert(const Uuid& project_id, std::int64_t version, std::string hash,
                                             Json manifest = Json::object(),
                                             std::optional<std::string> created_by = std::nullopt) {
    return run(db().insert_runtime_release(Uuid::new_v4(), project_id, version, std::move(hash), std::move(manifest),
                                           std::move(created_by)));
  }
  void publish(const Uuid& project_id, std::int64_t version) {
    // The version supplies the hash digit, so version 3 gets "333…" and different versions never
    // clash by content. This works for 1 to 9 only: 10 would give ':', which is no hex digit.
    auto stored = insert(project_id, version, hash_of(static_cast<char>('0' + version)));
    // Ends this helper but not the calling test, which carries on with the failure recorded.
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }
};

TEST_P(ReleaseQueries, VersionsTheAppDoesNotHaveAreNotFound) {
  const ProjectRecord app = add_project("missing");
  const ProjectRecord other = add_project("other");
  publish(app.id, 1);
  publish(other.id, 2);
  // Version 2 exists, but in the other App. Zero and negative numbers are treated as absent
  // versions, not as invalid input.
  for (const std::int64_t version : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2}}) {
    auto missing = run(db().get_runtime_release(app.id, version));
    ASSERT_FALSE(missing.has_value()) << version;
    EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound) << version;
  }
  auto found = run(db().get_runtime_release(app.id, 1));
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  EXPECT_EQ(found->version, 1);
  EXPECT_EQ(found->project_id, app.id);
}

TEST_P(ReleaseQueries, ListsHighestVersionFirst) {
  const ProjectRecord app = add_project("listed");
  const ProjectRecord empty = add_project("empty");
  // Stored as 2, 1, 3, so neither the order of insertion nor its reverse gives the expected 3, 2,
  // 1.
  publish(app.id, 2);
  publish(app.id, 1);
  publish(app.id, 3);
  auto rows = run(db().list_runtime_releases(app.id));
  ASSERT_TRUE(rows.has_value()) << rows.error().debug();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].version, 3);
  EXPECT_EQ((*rows)[1].version, 2);
  EXPECT_EQ((*rows)[2].version, 1);
  EXPECT_EQ((*rows)[0].content_hash, hash_of('3'));
  // An App without releases gives an empty list, not an error.
  EXPECT_TRUE(run(db().list_runtime_releases(empty.id))->empty());
}

TEST_P(ReleaseQueries, InsertRefusesARepeatedVersionOrContentWithinOneApp) {
  const ProjectRecord app = add_project("unique");
  const ProjectRecord other = add_project("another");
  ASSERT_TRUE(insert(app.id, 2, hash_of('a')).has_value());
  struct Case {
    const char* what;
    std::int64_t version;
    std::string hash;
  };
  // Each case repeats one value of the stored release and changes the other, so the two uniqueness
  // rules are tested apart. Both end in the same message.
  for (const Case& c : {Case{"same version", 2, hash_of('b')}, Case{"same content", 3, hash_of('a')}}) {
    auto refused = insert(app.id, c.version, c.hash);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Conflict) << c.what;
    EXPECT_EQ(refused.error().display(), "resource already exists") << c.what;
  }
  EXPECT_EQ(count("project_runtime_releases"), 1);

  // The same version and content in another App.
  auto elsewhere = insert(other.id, 2, hash_of('a'));
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().debug();
  EXPECT_EQ(elsewhere->project_id, other.id);

  // The project id belongs to no App. The broken reference is reported as the caller's mistake,
  // Invalid, and not as a database fault.
  auto orphan = insert(Uuid::new_v4(), 1, hash_of('c'));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(orphan.error().display(), "referenced resource does not exist");

  // A version below 1 fails the schema's check: not a client error.
  auto zero = insert(app.id, 0, hash_of('d'));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), ApiError::Kind::Database);
  // One release in each App; none of the refused inserts left a row.
  EXPECT_EQ(count("project_runtime_releases"), 2);
}

TEST_P(ReleaseQueries, ManifestAndCreatorReadBackAsWritten) {
  const ProjectRecord app = add_project("manifest");
  // Covers values that storage could alter: a fraction, a negative number, a non-ASCII letter, an
  // empty object, null, false and 2^64 - 1, which does not fit a signed 64-bit integer.
  const Json manifest =
      *json::read_json(R"({"schemaVersion":1,"agents":[{"id":"a","weight":1.5,"tags":["x","ü"],"limit":-3}],)"
                       R"("empty":{},"none":null,"flag":false,"big":18446744073709551615})");
  const Uuid id = Uuid::new_v4();
  auto stored = run(db().insert_runtime_release(id, app.id, 1, hash_of('e'), manifest, std::string("owner-1")));
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  EXPECT_EQ(stored->id, id);
  EXPECT_EQ(stored->created_by, std::optional<std::string>("owner-1"));
  // Compared as JSON values, not as text, because jsonb does not keep the order of the members.
  EXPECT_TRUE(json::json_equal(stored->manifest, manifest)) << stored->manifest.dump();

  auto anonymous = insert(app.id, 2, hash_of('f'));
  ASSERT_TRUE(anonymous.has_value()) << anonymous.error().debug();
  EXPECT_EQ(anonymous->created_by, std::nullopt);

  auto read = run(db().get_runtime_release(app.id, 1));
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  EXPECT_TRUE(json::json_equal(read->manifest, manifest)) << read->manifest.dump();
  // The time returned by the insert is already the stored one, with no precision lost on the later
  // read.
  EXPECT_EQ(read->created_at, stored->created_at);
  EXPECT_EQ(read->content_hash, hash_of('e'));
}

TEST_P(ReleaseQueries, ActiveVersionMustBeAReleaseOfTheApp) {
  const ProjectRecord app = add_project("activate");
  const ProjectRecord other = add_project("foreign");
  publish(app.id, 1);
  publish(app.id, 2);
  publish(other.id, 3);
  // 1,000,000 ms is 00:16:40 on 1 January 1970, so the later check that updated_at has grown does
  // not depend on the clock's resolution.
  age(app.id, from_unix_ms(1'000'000));
  const RuntimeDeploymentRow before = deployment(app.id, "development");

  struct Case {
    const char* what;
    std::string name;
    std::int64_t version;
  };
  // Each case has one thing wrong. Version 3 exists only in the other App, 9 in neither, and
  // deployment names are matched by case.
  for (const Case& c : {Case{"version of another App", "development", 3}, Case{"no such version", "development", 9},
                        Case{"no such deployment", "staging", 1}, Case{"name in capitals", "Development", 1}}) {
    auto missing = run(db().set_active_release_version(app.id, c.name, c.version));
    ASSERT_FALSE(missing.has_value()) << c.what;
    EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound) << c.what;
  }
  const RuntimeDeploymentRow untouched = deployment(app.id, "development");
  // Publishing releases does not activate one, and the refused calls changed neither the version
  // nor the update time.
  EXPECT_EQ(untouched.active_release_version, std::nullopt);
  EXPECT_EQ(untouched.updated_at, before.updated_at);

  auto latest = run(db().set_active_release_version(app.id, "development", 2));
  ASSERT_TRUE(latest.has_value()) << latest.error().debug();
  EXPECT_EQ(latest->active_release_version, std::optional<std::int64_t>(2));
  EXPECT_GT(latest->updated_at, before.updated_at);

  // Back to an older release.
  auto older = run(db().set_active_release_version(app.id, "development", 1));
  // Activation does not have to move forward: any release of the App will do.
  ASSERT_TRUE(older.has_value()) << older.error().debug();
  EXPECT_EQ(older->active_release_version, std::optional<std::int64_t>(1));
  EXPECT_TRUE(older->is_primary);
  // Read again from the database, so the change is shown to be stored and not just returned.
  EXPECT_EQ(deployment(app.id, "development").active_release_version, std::optional<std::int64_t>(1));
}

WEXO_INSTANTIATE_DIALECTS(ReleaseQueries);

}  // namespace release_queries_test
}  // namespace wexo::server::db
