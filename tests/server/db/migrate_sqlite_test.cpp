// The migration runner on SQLite: history rows, idempotent second run, checksum and dirty errors.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/db/migrate.hpp"
#include "server/db/migrate_sqlite.hpp"
#include "tests/server/db/sqlite_scratch.hpp"

namespace wexo::server::db {
namespace {

using testing::ScratchSqlite;
using testing::sqlite_set_through;

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto byte : bytes) out += fmt::format("{:02x}", byte);
  return out;
}

Result<void, MigrateError> migrate(sqlite3* handle, std::span<const Migration> set) {
  SqliteMigrationConnection connection(handle);
  return run_migrations(connection, set);
}

TEST(SqliteMigrations, FreshDatabaseRecordsThirteenSuccessfulMeasuredRows) {
  ScratchSqlite db;
  auto result = migrate(db.handle(), sqlite_migrations());
  ASSERT_TRUE(result.has_value()) << result.error().to_string();

  EXPECT_EQ(db.column("SELECT version FROM wexo_schema_history ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "39", "40",
                                      "41", "42"}));
  for (const auto& migration : sqlite_migrations()) {
    SCOPED_TRACE(migration.version);
    const auto where = fmt::format(" FROM wexo_schema_history WHERE version = {}", migration.version);
    EXPECT_EQ(db.text("SELECT description" + where), std::string(migration.description));
    EXPECT_EQ(db.integer("SELECT success" + where), 1);
    EXPECT_EQ(db.text("SELECT checksum" + where), hex(migration_checksum(migration.sql)));
    EXPECT_EQ(db.integer("SELECT length(checksum)" + where), 48);
    EXPECT_GT(db.integer("SELECT execution_time" + where), 0);
    EXPECT_TRUE(db.text("SELECT installed_on" + where).has_value());
  }
  EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                       "AND name NOT LIKE 'sqlite_%' AND name <> 'wexo_schema_history'"),
            34);
}

TEST(SqliteMigrations, SecondRunWritesNothing) {
  ScratchSqlite db;
  ASSERT_TRUE(migrate(db.handle(), sqlite_migrations()).has_value());
  const auto history = db.column(
      "SELECT version || ' ' || hex(checksum) || ' ' || execution_time || ' ' || installed_on "
      "FROM wexo_schema_history ORDER BY version");
  const auto schema = db.column("SELECT sql FROM sqlite_master ORDER BY name");
  const auto changes = sqlite3_total_changes64(db.handle());

  auto again = migrate(db.handle(), sqlite_migrations());
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(sqlite3_total_changes64(db.handle()), changes);
  EXPECT_EQ(db.column("SELECT version || ' ' || hex(checksum) || ' ' || execution_time || ' ' || "
                      "installed_on FROM wexo_schema_history ORDER BY version"),
            history);
  EXPECT_EQ(db.column("SELECT sql FROM sqlite_master ORDER BY name"), schema);
}

TEST(SqliteMigrations, LaterRunAppliesOnlyTheNewMigrations) {
  ScratchSqlite db;
  db.migrate_through(5);
  const auto early = db.text("SELECT execution_time FROM wexo_schema_history WHERE version = 5");
  ASSERT_TRUE(migrate(db.handle(), sqlite_migrations()).has_value());
  EXPECT_EQ(db.integer("SELECT count(*) FROM wexo_schema_history"), 13);
  EXPECT_EQ(db.text("SELECT execution_time FROM wexo_schema_history WHERE version = 5"), early);
}

TEST(SqliteMigrations, TamperedChecksumOfVersionThreeIsAVersionMismatch) {
  ScratchSqlite db;
  db.migrate_through(3);
  db.exec("UPDATE wexo_schema_history SET checksum = zeroblob(48) WHERE version = 3");

  auto result = migrate(db.handle(), sqlite_migrations());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, MigrateError::Kind::version_mismatch);
  EXPECT_EQ(result.error().version, 3);
  EXPECT_NE(result.error().to_string().find("migration 3 "), std::string::npos);
  // Nothing after the mismatch was applied.
  EXPECT_EQ(db.integer("SELECT max(version) FROM wexo_schema_history"), 3);
  EXPECT_FALSE(db.text("SELECT name FROM sqlite_master WHERE name = 'runtime_deployments'"));
}

TEST(SqliteMigrations, ChangedTextOfAnAppliedMigrationIsAVersionMismatch) {
  ScratchSqlite db;
  db.migrate_through(2);
  std::vector<Migration> changed(sqlite_migrations().begin(), sqlite_migrations().end());
  const std::string text = std::string(changed[1].sql) + "\r\n";
  changed[1].sql = text;
  auto result = migrate(db.handle(), changed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, MigrateError::Kind::version_mismatch);
  EXPECT_EQ(result.error().version, 2);
}

TEST(SqliteMigrations, DirtyRowStopsTheRunBeforeAnythingIsApplied) {
  ScratchSqlite db;
  db.migrate_through(2);
  db.exec("UPDATE wexo_schema_history SET success = 0 WHERE version = 2;"
          "INSERT INTO wexo_schema_history (version, description, success, checksum, "
          "execution_time) VALUES (7, 'x', 0, zeroblob(48), -1)");
  const auto changes = sqlite3_total_changes64(db.handle());

  auto result = migrate(db.handle(), sqlite_migrations());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, MigrateError::Kind::dirty);
  EXPECT_EQ(result.error().version, 2);
  EXPECT_EQ(sqlite3_total_changes64(db.handle()), changes);
  EXPECT_FALSE(db.text("SELECT name FROM sqlite_master WHERE name = 'agent_gateway_enrollments'"));
}

TEST(SqliteMigrations, HistoryVersionsMissingFromTheSetAreIgnored) {
  ScratchSqlite db;
  ASSERT_TRUE(migrate(db.handle(), sqlite_migrations()).has_value());
  db.exec("INSERT INTO wexo_schema_history (version, description, success, checksum, "
          "execution_time) VALUES (21, 'retired', 1, zeroblob(48), 5)");
  auto again = migrate(db.handle(), sqlite_migrations());
  EXPECT_TRUE(again.has_value()) << again.error().to_string();
}

TEST(SqliteMigrations, FailingScriptRollsBackAndNamesItsVersion) {
  ScratchSqlite db;
  std::vector<Migration> set(sqlite_set_through(2).begin(), sqlite_set_through(2).end());
  set.push_back({3, "broken", "CREATE TABLE half_done (id INTEGER);\r\nSELECT * FROM missing;\r\n"});
  set.push_back({4, "never", "CREATE TABLE never_reached (id INTEGER);\r\n"});

  auto result = migrate(db.handle(), set);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, MigrateError::Kind::execution);
  EXPECT_EQ(result.error().version, 3);
  EXPECT_NE(result.error().detail.find("missing"), std::string::npos);
  EXPECT_EQ(db.integer("SELECT max(version) FROM wexo_schema_history"), 2);
  EXPECT_FALSE(db.text("SELECT name FROM sqlite_master WHERE name = 'half_done'"));
  EXPECT_FALSE(db.text("SELECT name FROM sqlite_master WHERE name = 'never_reached'"));

  // The next start tries the failed migration again.
  set[2].sql = "CREATE TABLE half_done (id INTEGER);\r\n";
  auto retried = migrate(db.handle(), set);
  ASSERT_TRUE(retried.has_value()) << retried.error().to_string();
  EXPECT_EQ(db.integer("SELECT count(*) FROM wexo_schema_history"), 4);
}

// Another process applies the whole set between this run's read of the history and its first
// transaction: the run then finds the versions recorded and checks them instead of re-applying.
class RacingConnection final : public MigrationConnection {
 public:
  RacingConnection(sqlite3* mine, sqlite3* other) : mine_(mine), other_(other) {}
  Result<void, std::string> create_history() override { return mine_.create_history(); }
  Result<std::optional<std::int64_t>, std::string> first_dirty_version() override {
    return mine_.first_dirty_version();
  }
  Result<std::vector<AppliedMigration>, std::string> applied_migrations() override {
    auto rows = mine_.applied_migrations();
    SqliteMigrationConnection rival(other_);
    auto rival_run = run_migrations(rival, sqlite_migrations());
    EXPECT_TRUE(rival_run.has_value());
    return rows;
  }
  Result<void, std::string> begin() override { return mine_.begin(); }
  Result<std::optional<std::vector<std::uint8_t>>, std::string> recorded_checksum(
      std::int64_t version) override {
    return mine_.recorded_checksum(version);
  }
  Result<void, std::string> execute_script(std::string_view sql) override {
    ++scripts;
    return mine_.execute_script(sql);
  }
  Result<void, std::string> record(const Migration& m, std::span<const std::uint8_t> c) override {
    return mine_.record(m, c);
  }
  Result<void, std::string> commit() override { return mine_.commit(); }
  void rollback() override { mine_.rollback(); }
  Result<void, std::string> set_execution_time(std::int64_t v, std::int64_t ns) override {
    return mine_.set_execution_time(v, ns);
  }
  int scripts = 0;

 private:
  SqliteMigrationConnection mine_;
  sqlite3* other_;
};

TEST(SqliteMigrations, ConcurrentRunFindsTheVersionsAlreadyApplied) {
  ScratchSqlite db;
  sqlite3* other = db.open_other();
  RacingConnection racing(db.handle(), other);
  auto result = run_migrations(racing, sqlite_migrations());
  sqlite3_close_v2(other);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(racing.scripts, 0);
  EXPECT_EQ(db.integer("SELECT count(*) FROM wexo_schema_history WHERE success"), 13);
}

}  // namespace
}  // namespace wexo::server::db
