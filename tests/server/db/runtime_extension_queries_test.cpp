// An App's runtime extension binding, on both dialects.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json/reader.hpp"
#include "server/db/release_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::db {
namespace runtime_extension_queries_test {

// Wraps the binding calls so that tests work with plain rows: a database error is recorded as a
// test failure and replaced by an empty value. Deletes are called directly, because their row
// counts are what is tested.
class RuntimeExtensionQueries : public wexo::testing::DatabaseFixture {
 protected:
  // On error this returns a default row, so the comparisons after it in the test may fail as well;
  // the first reported failure carries the cause.
  ProjectRuntimeExtensionRow upsert(const Uuid& project_id, std::string extension_id, bool enabled,
                                    std::optional<std::string> ref, Json metadata) {
    auto stored = run(db().upsert_project_runtime_extension(project_id, std::move(extension_id), enabled,
                                                            std::move(ref), std::move(metadata)));
    EXPECT_TRUE(stored.has_value()) << stored.error().debug();
    return stored ? std::move(stored).value() : ProjectRuntimeExtensionRow{};
  }
  // Separates a failed query from a missing binding: both return nullopt, but only the failed
  // query also marks the test as failed.
  std::optional<ProjectRuntimeExtensionRow> read(const Uuid& project_id) {
    auto found = run(db().get_project_runtime_extension(project_id));
    EXPECT_TRUE(found.has_value()) << found.error().debug();
    return found ? std::move(found).value() : std::nullopt;
  }
};

// Metadata is compared as JSON values and not as text, so the way a database writes it back does
// not matter. Each field has its own expectation, so one run reports every difference.
void expect_same_row(const ProjectRuntimeExtensionRow& a, const ProjectRuntimeExtensionRow& b) {
  EXPECT_EQ(a.project_id, b.project_id);
  EXPECT_EQ(a.extension_id, b.extension_id);
  EXPECT_EQ(a.enabled, b.enabled);
  EXPECT_EQ(a.active_release_ref, b.active_release_ref);
  EXPECT_TRUE(json::json_equal(a.metadata, b.metadata)) << a.metadata.dump() << " vs " << b.metadata.dump();
  EXPECT_EQ(a.created_at, b.created_at);
  EXPECT_EQ(a.updated_at, b.updated_at);
}

TEST_P(RuntimeExtensionQueries, AnAppWithoutBindingHasNoneAndDeletesNothing) {
  const ProjectRecord app = add_project("unbound");
  const ProjectRecord other = add_project("bound");
  // The bound App is there to catch a delete that ignores its project id: the row count must stay
  // 1 after the delete for the unbound App.
  upsert(other.id, "ext.one", true, "r1", Json::object());
  EXPECT_EQ(read(app.id), std::nullopt);
  auto removed = run(db().delete_project_runtime_extension(app.id));
  ASSERT_TRUE(removed.has_value()) << removed.error().debug();
  EXPECT_EQ(*removed, 0);
  EXPECT_EQ(count("project_runtime_extensions"), 1);

  auto bound = run(db().delete_project_runtime_extension(other.id));
  ASSERT_TRUE(bound.has_value()) << bound.error().debug();
  EXPECT_EQ(*bound, 1);
  EXPECT_EQ(read(other.id), std::nullopt);
}

TEST_P(RuntimeExtensionQueries, ASecondUpsertReplacesTheBindingAndKeepsItsCreationTime) {
  const ProjectRecord app = add_project("rebound");
  // Nested objects, a fraction, a negative number, a non-ASCII letter and a null each have to
  // survive storage unchanged.
  const Json metadata =
      *json::read_json(R"({"tier":"gold","limits":{"rps":1.5,"burst":-2},"tags":["a","ü"],"n":null})");
  const ProjectRuntimeExtensionRow first = upsert(app.id, "ext.one", false, "release-7", metadata);
  EXPECT_EQ(first.project_id, app.id);
  EXPECT_EQ(first.extension_id, "ext.one");
  EXPECT_FALSE(first.enabled);
  EXPECT_EQ(first.active_release_ref, std::optional<std::string>("release-7"));
  EXPECT_TRUE(json::json_equal(first.metadata, metadata)) << first.metadata.dump();
  EXPECT_EQ(first.created_at, first.updated_at);
  // The row returned by the upsert must equal the one a separate read finds.
  expect_same_row(*read(app.id), first);

  // Gives the second write a later time on a clock that keeps milliseconds; without the pause the
  // strict comparison of updated_at could fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Changes all four values, and sets the reference to null and the metadata to an empty object.
  // An upsert that merged or skipped empty values would leave parts of the first binding behind.
  const ProjectRuntimeExtensionRow second = upsert(app.id, "ext:two", true, std::nullopt, Json::object());
  EXPECT_EQ(second.extension_id, "ext:two");
  EXPECT_TRUE(second.enabled);
  EXPECT_EQ(second.active_release_ref, std::nullopt);
  EXPECT_TRUE(json::json_equal(second.metadata, Json::object())) << second.metadata.dump();
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_GT(second.updated_at, first.updated_at);
  expect_same_row(*read(app.id), second);
  EXPECT_EQ(count("project_runtime_extensions"), 1);
}

TEST_P(RuntimeExtensionQueries, RemovingTheAppRemovesItsBinding) {
  const ProjectRecord app = add_project("removed");
  const ProjectRecord kept = add_project("kept");
  // Both Apps get the same binding values, so the project id alone decides which one goes.
  upsert(app.id, "ext.one", true, "r1", Json::object());
  upsert(kept.id, "ext.one", true, "r1", Json::object());
  ASSERT_TRUE(run(db().delete_project(app.id)).has_value());
  EXPECT_EQ(read(app.id), std::nullopt);
  EXPECT_NE(read(kept.id), std::nullopt);
  EXPECT_EQ(count("project_runtime_extensions"), 1);
}

TEST_P(RuntimeExtensionQueries, AnUnknownAppIsAReferenceError) {
  auto orphan =
      run(db().upsert_project_runtime_extension(Uuid::new_v4(), "ext.one", true, std::nullopt, Json::object()));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(orphan.error().display(), "referenced resource does not exist");
  // The project id is random, so the refused upsert must leave the table empty.
  EXPECT_EQ(count("project_runtime_extensions"), 0);
}

// Runs the tests above once per dialect.
WEXO_INSTANTIATE_DIALECTS(RuntimeExtensionQueries);

}  // namespace runtime_extension_queries_test
}  // namespace wexo::server::db
