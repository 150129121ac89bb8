// The migration runner on both dialects, with a small set of its own: history bookkeeping, failing
// scripts, retired versions, and the PostgreSQL advisory lock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "common/sql/pg_connection.hpp"
#include "common/sql/sqlite_connection.hpp"
#include "server/db/migration_connection.hpp"
#include "tests/support/postgres.hpp"

namespace wexo::server::db {
namespace migration_runner_test {

using sql::Dialect;

// Runs run_migrations against a new, empty database for each test and dialect, then judges it by
// its result and by what it left in wexo_schema_history and notes. The fixture opens the database,
// a temporary file for SQLite or a scratch database for PostgreSQL, and gives the tests small
// readers over the same connection. Tests start from kSet and copy it when they need a broken,
// changed or longer set. Several run the set twice on one database, since much of the behaviour
// shows only in the second run.
constexpr std::string_view kCreate = "CREATE TABLE notes (id BIGINT PRIMARY KEY, body TEXT);\r\n";
// The ids are fixed primary keys, so applying this script a second time fails instead of quietly
// adding rows.
constexpr std::string_view kFill =
    "INSERT INTO notes (id, body) VALUES (1, 'one');\r\n"
    "INSERT INTO notes (id, body) VALUES (2, 'two');\r\n";
// The first statement is valid and the second fails, so a script that is not rolled back as a
// whole would leave 'three' in notes.
constexpr std::string_view kBroken =
    "INSERT INTO notes (id, body) VALUES (3, 'three');\r\n"
    "INSERT INTO missing_table (id) VALUES (1);\r\n";

const std::vector<Migration> kSet{{1, "notes", kCreate}, {2, "fill notes", kFill}};

class MigrationRunner : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == Dialect::sqlite) {
      // The counter separates the tests of one process and the process id separates processes that
      // run at the same time. A real file is used so that open can give a second connection to the
      // same database.
      static int counter = 0;
      path_ = std::filesystem::temp_directory_path() /
              ("wexo-runner-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".db");
      // A file may remain from an earlier process with the same id. Removing a file that does not
      // exist is not an error.
      std::filesystem::remove(path_);
    } else {
      WEXO_REQUIRE_POSTGRES(server);
      scratch_ = std::make_unique<wexo::testing::ScratchPostgresDatabase>(server);
    }
    connection_ = open();
    // A fatal failure in SetUp keeps the test body from running, so the tests use connection_
    // without checking it.
    ASSERT_TRUE(connection_);
  }
  void TearDown() override {
    // The connection goes first, so that the files are closed before they are deleted.
    connection_.reset();
    // path_ stays empty for PostgreSQL. The two suffixes are the side files that SQLite keeps next
    // to the database in WAL mode.
    if (!path_.empty()) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + suffix);
    }
  }

  // Each call makes a separate connection to the test's one database, or records a failure and
  // gives nullptr.
  std::unique_ptr<sql::Connection> open() const {
    if (GetParam() == Dialect::sqlite) {
      sql::SqliteOptions options;
      options.filename = path_.string();
      auto opened = sql::SqliteConnection::open(options);
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not read
      // from a result that holds a value.
      EXPECT_TRUE(opened.has_value()) << opened.error().debug();
      return opened ? std::move(opened).value() : nullptr;
    }
    auto options = sql::parse_postgres_url(scratch_->url());
    EXPECT_TRUE(options.has_value());
    auto opened = sql::PgConnection::connect(*options);
    EXPECT_TRUE(opened.has_value()) << opened.error().debug();
    return opened ? std::move(opened).value() : nullptr;
  }

  // Reads the first column as text, which is why the queries cast numbers. A NULL becomes "?", and
  // a failed query is recorded as a test failure and gives an empty list.
  std::vector<std::string> texts(std::string_view sql) const {
    auto rows = connection_->query(sql, {});
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    std::vector<std::string> out;
    if (!rows) return out;
    for (const auto row : *rows) out.push_back(row.at<std::string>(0).value_or("?"));
    return out;
  }
  // One string per row. The cast of the comparison differs by dialect: a timed first migration
  // reads "1 notes 1" on SQLite and "1 notes true" on PostgreSQL.
  std::vector<std::string> history() const {
    return texts(
        "SELECT CAST(version AS TEXT) || ' ' || description || ' ' || "
        "CAST(execution_time > 0 AS TEXT) FROM wexo_schema_history ORDER BY version");
  }
  // ASSERT returns from this helper only; the calling test goes on after a failure.
  void exec(std::string_view sql) const {
    auto done = connection_->execute_script(sql);
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }

  std::filesystem::path path_;
  std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch_;
  // Declared after scratch_, so it is destroyed before it and no connection outlives the scratch
  // database.
  std::unique_ptr<sql::Connection> connection_;
};

std::string dialect_name(const ::testing::TestParamInfo<Dialect>& info) {
  return info.param == Dialect::sqlite ? "Sqlite" : "Postgres";
}

INSTANTIATE_TEST_SUITE_P(BothDialects, MigrationRunner, ::testing::Values(Dialect::sqlite, Dialect::postgres),
                         dialect_name);

TEST_P(MigrationRunner, AppliesTheSetAndRecordsItOnce) {
  auto first = run_migrations(*connection_, kSet);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  const bool sqlite = GetParam() == Dialect::sqlite;
  const std::string yes = sqlite ? "1" : "true";
  EXPECT_EQ(history(), (std::vector<std::string>{"1 notes " + yes, "2 fill notes " + yes}));
  EXPECT_EQ(texts("SELECT body FROM notes ORDER BY id"), (std::vector<std::string>{"one", "two"}));
  auto checksum = connection_->query("SELECT checksum FROM wexo_schema_history WHERE version = 2 AND success", {});
  ASSERT_TRUE(checksum.has_value());
  ASSERT_EQ(checksum->size(), 1u);
  const auto expected = migration_checksum(kFill);
  // The checksum is stored as raw bytes, not hex. A NULL would be read as empty and fail the
  // comparison.
  EXPECT_EQ((*checksum)[0].at<Bytes>(0).value_or(Bytes{}), Bytes(expected.begin(), expected.end()));

  // The recorded times serve as a fingerprint: a second run that applied or recorded anything
  // again would be likely to change them.
  const auto before = texts("SELECT CAST(execution_time AS TEXT) FROM wexo_schema_history");
  auto second = run_migrations(*connection_, kSet);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  EXPECT_EQ(texts("SELECT CAST(execution_time AS TEXT) FROM wexo_schema_history"), before);
  EXPECT_EQ(texts("SELECT body FROM notes ORDER BY id"), (std::vector<std::string>{"one", "two"}));
}

TEST_P(MigrationRunner, FailingScriptLeavesTheEarlierMigrationsAndIsRetried) {
  auto set = kSet;
  set.push_back({3, "broken", kBroken});
  // This script is valid, so the absence of 'four' after the first run shows that nothing is
  // applied beyond the failure.
  set.push_back({4, "after", "INSERT INTO notes (id, body) VALUES (4, 'four');\r\n"});

  auto result = run_migrations(*connection_, set);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, MigrateError::Kind::execution);
  EXPECT_EQ(result.error().version, 3);
  EXPECT_NE(result.error().detail.find("missing_table"), std::string::npos) << result.error().detail;
  EXPECT_NE(result.error().to_string().find("migration 3"), std::string::npos);
  // The failed version leaves no history row at all, so it does not count as dirty and can be
  // tried again.
  EXPECT_EQ(history().size(), 2u);
  EXPECT_EQ(texts("SELECT body FROM notes ORDER BY id"), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(connection_->in_transaction());

  // Index 2 holds version 3. Its text may change because no checksum was recorded for it; the
  // retry then goes on to version 4.
  set[2].sql = "INSERT INTO notes (id, body) VALUES (3, 'three');\r\n";
  auto retried = run_migrations(*connection_, set);
  ASSERT_TRUE(retried.has_value()) << retried.error().to_string();
  EXPECT_EQ(texts("SELECT body FROM notes ORDER BY id"), (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST_P(MigrationRunner, RetiredHistoryVersionsAreIgnoredButDirtyOnesStopTheRun) {
  ASSERT_TRUE(run_migrations(*connection_, kSet).has_value());
  // Version 40 is not in kSet, so there is no text to compare its checksum with. The 48 bytes are
  // the length of a SHA-384 digest.
  auto inserted = connection_->query(
      "INSERT INTO wexo_schema_history (version, description, success, checksum, execution_time) "
      "VALUES (40, 'retired', TRUE, $1, 7)",
      {sql::Param::bytes(std::string(48, '\0'))});
  ASSERT_TRUE(inserted.has_value()) << inserted.error().debug();
  auto retired = run_migrations(*connection_, kSet);
  EXPECT_TRUE(retired.has_value()) << retired.error().to_string();

  // Both rows become dirty, and the error must name 2, the lower one and the one that kSet still
  // contains.
  exec("UPDATE wexo_schema_history SET success = FALSE WHERE version IN (2, 40)");
  auto dirty = run_migrations(*connection_, kSet);
  ASSERT_FALSE(dirty.has_value());
  EXPECT_EQ(dirty.error().kind, MigrateError::Kind::dirty);
  EXPECT_EQ(dirty.error().version, 2);
}

TEST_P(MigrationRunner, ChangedTextIsAVersionMismatch) {
  ASSERT_TRUE(run_migrations(*connection_, kSet).has_value());
  auto changed = kSet;
  // One more line ending leaves the SQL's meaning as it was but changes the checksum. The text is
  // a named local, so it lives through the run.
  const std::string text = std::string(kFill) + "\r\n";
  changed[1].sql = text;
  auto result = run_migrations(*connection_, changed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, MigrateError::Kind::version_mismatch);
  EXPECT_EQ(result.error().version, 2);
}

TEST_P(MigrationRunner, PostgresLockIsReleasedAfterSuccessAndFailure) {
  if (GetParam() != Dialect::postgres) GTEST_SKIP() << "SQLite takes no lock";
  // pg_locks covers the whole server, hence the filter on the current database. connection_ stays
  // open between run and query, so a session lock that was not released would still be counted.
  const auto held = [&] {
    return texts(
        "SELECT CAST(count(*) AS TEXT) FROM pg_locks WHERE locktype = 'advisory' AND "
        "database = (SELECT oid FROM pg_database WHERE datname = current_database())");
  };
  ASSERT_TRUE(run_migrations(*connection_, kSet).has_value());
  EXPECT_EQ(held(), std::vector<std::string>{"0"});
  auto set = kSet;
  set.push_back({3, "broken", kBroken});
  ASSERT_FALSE(run_migrations(*connection_, set).has_value());
  EXPECT_EQ(held(), std::vector<std::string>{"0"});
}

TEST_P(MigrationRunner, TwoRunsAtOnceBothSucceed) {
  // Migration 1 holds its transaction open a while, so the second run meets it mid-way.
  const std::string slow =
      GetParam() == Dialect::sqlite ? std::string(kCreate) : std::string(kCreate) + "SELECT pg_sleep(0.3);\r\n";
  const std::vector<Migration> set{{1, "notes", slow}, {2, "fill notes", kFill}};
  // Each thread gets its own connection. second is written by the racer and read only after join.
  auto other = open();
  ASSERT_TRUE(other);
  Result<void, MigrateError> first, second;
  std::thread racer([&] { second = run_migrations(*other, set); });
  first = run_migrations(*connection_, set);
  racer.join();
  EXPECT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_TRUE(second.has_value()) << second.error().to_string();
  // Two history rows and two notes mean that the run that came later found the work recorded and
  // did not repeat it.
  EXPECT_EQ(history().size(), 2u);
  EXPECT_EQ(texts("SELECT body FROM notes ORDER BY id"), (std::vector<std::string>{"one", "two"}));
}

// Runs on one database must arrive at the same key, or the lock would not keep them apart.
TEST(MigrationLockKey, DependsOnlyOnTheDatabaseName) {
  EXPECT_EQ(migration_lock_key("wexo"), migration_lock_key("wexo"));
  EXPECT_NE(migration_lock_key("wexo"), migration_lock_key("wexo2"));
}

}  // namespace migration_runner_test
}  // namespace wexo::server::db
