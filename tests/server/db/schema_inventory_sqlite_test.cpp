// The final SQLite schema after the whole set: every table with its columns, every named index.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/server/db/schema_inventory.hpp"
#include "tests/server/db/sqlite_scratch.hpp"

namespace wexo::server::db {
namespace schema_inventory_sqlite_test {

using wexo::testing::ScratchSqlite;

using wexo::testing::schema::kColumns;
using wexo::testing::schema::kIndexes;
using wexo::testing::schema::kNullable;
using wexo::testing::schema::words;

// The scratch database is a plain member, as it needs no server to be found first; each test
// migrates a fresh one.
class SqliteSchema : public ::testing::Test {
 protected:
  void SetUp() override { db_.migrate_through(47); }
  ScratchSqlite db_;
};

TEST_F(SqliteSchema, HasTheThirtyFourTablesWithTheirColumns) {
  // SQLite's own tables have the reserved sqlite_ prefix and are skipped. ORDER BY compares bytes
  // by default here, so it agrees with std::string order.
  auto tables = db_.column(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND "
      "name <> 'wexo_schema_history' ORDER BY name");
  std::vector<std::string> expected;
  for (const auto& [table, _] : kColumns) expected.push_back(table);
  EXPECT_EQ(tables, expected);
  for (const auto& [table, columns] : kColumns) {
    SCOPED_TRACE(table);
    auto got = db_.column(fmt::format("SELECT name FROM pragma_table_info('{}')", table));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, words(columns));
  }
}

TEST_F(SqliteSchema, HasEveryNamedIndex) {
  // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE have a null sql, so only those
  // from CREATE INDEX remain. projects_app_id_unique is among them in this dialect.
  auto got = db_.column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, words(kIndexes));
}

// SQLite accepts NULL in a primary key column that is not an INTEGER PRIMARY KEY unless NOT NULL
// is declared too, so each key column has to spell it out.
TEST_F(SqliteSchema, PrimaryKeysRefuseNull) {
  for (const auto& [table, _] : kColumns) {
    SCOPED_TRACE(table);
    EXPECT_EQ(db_.integer(
                  fmt::format("SELECT count(*) FROM pragma_table_info('{}') WHERE pk > 0 AND \"notnull\" = 0", table)),
              0);
  }
}

TEST_F(SqliteSchema, OnlyTheNullableColumnsAdmitNull) {
  std::vector<std::string> got;
  for (const auto& [table, _] : kColumns) {
    // pk is 0 for columns outside the key; key columns are left to PrimaryKeysRefuseNull.
    for (auto& column :
         db_.column(fmt::format("SELECT name FROM pragma_table_info('{}') WHERE \"notnull\" = 0 AND pk = 0", table))) {
      got.push_back(table + "." + column);
    }
  }
  std::sort(got.begin(), got.end());
  // The one difference from PostgreSQL: app_id may be null here.
  auto expected = words(fmt::format("{} projects.app_id", kNullable));
  EXPECT_EQ(got, expected);
}

TEST_F(SqliteSchema, DefaultTimesUseTheMillisecondUtcForm) {
  db_.exec("INSERT INTO projects (id, slug, name, gateway_id) VALUES (X'01', 's', 'n', '')");
  // GLOB must match the whole value, so 2024-01-02T03:04:05.678Z passes, while a time without
  // milliseconds or the final Z does not.
  EXPECT_EQ(db_.integer("SELECT count(*) FROM projects WHERE created_at GLOB "
                        "'[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
                        "[0-6][0-9].[0-9][0-9][0-9]Z' AND updated_at = created_at"),
            1);
  // Joining NULL with || gives NULL for the whole expression, hence the coalesce.
  EXPECT_EQ(db_.text("SELECT enabled || ' ' || coalesce(app_id, 'null') FROM projects"), "1 null");
}

}  // namespace schema_inventory_sqlite_test
}  // namespace wexo::server::db
