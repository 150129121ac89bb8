// The PostgreSQL migration set through the runner: history rows, an idempotent second run, retired
// versions of earlier releases, and two Servers migrating one database at once.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "common/encoding/hex.hpp"
#include "server/db/migrate.hpp"
#include "server/db/startup.hpp"
#include "tests/server/db/postgres_scratch.hpp"
#include "tests/support/run_async.hpp"

namespace wexo::server::db {
namespace migrate_postgres_test {

using wexo::testing::ScratchPostgres;

// Runs the PostgreSQL migrations on scratch databases and compares the history table and the
// system catalog with fixed expectations. Each test gets its server from WEXO_REQUIRE_POSTGRES and
// makes its own ScratchPostgres on it, so the tests do not see each other's tables. Where an
// intermediate state matters, migrate_through stops at a version, the test looks at or changes the
// database, and in the upgrade tests run_migrations then applies the rest. The last test goes
// through open_server_database instead, from two threads.
constexpr const char* kVersions = "SELECT version FROM wexo_schema_history ORDER BY version";
// The 37 versions in ascending order, as text because column() yields strings. The gaps, such as
// 21 to 24 and 40, are versions this set does not have. A new migration has to be added here and
// to the count of 37 in the last test.
const std::vector<std::string> kAllVersions{
    "1",  "2",  "3",  "4",  "7",  "9",  "12", "13", "14", "15", "16", "17", "18", "19", "20", "25", "26", "27", "28",
    "29", "30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "41", "42", "43", "44", "45", "47", "48"};
// The history table is left out because it belongs to the runner, not to the migrations.
constexpr const char* kTableCount =
    "SELECT count(*) FROM pg_tables WHERE schemaname = 'public' "
    "AND tablename <> 'wexo_schema_history'";

TEST(PostgresMigrations, FreshDatabaseRecordsThirtyTwoSuccessfulMeasuredRows) {
  WEXO_REQUIRE_POSTGRES(server);
  ScratchPostgres db(server);
  auto result = run_migrations(db.connection(), postgres_migrations());
  ASSERT_TRUE(result.has_value()) << result.error().to_string();

  EXPECT_EQ(db.column(kVersions), kAllVersions);
  for (const auto& migration : postgres_migrations()) {
    SCOPED_TRACE(migration.version);
    const auto where = fmt::format(" FROM wexo_schema_history WHERE version = {}", migration.version);
    EXPECT_EQ(db.text("SELECT description" + where), std::string(migration.description));
    EXPECT_EQ(db.text("SELECT success" + where), "t");
    // The recorded checksum must equal the one computed again from the migration's SQL, so the row
    // is tied to the text that ran.
    EXPECT_EQ(db.text("SELECT encode(checksum, 'hex')" + where), hex_encode(migration_checksum(migration.sql)));
    // 48 bytes are the 384 bits of a SHA-384 digest.
    EXPECT_EQ(db.integer("SELECT octet_length(checksum)" + where), 48);
    EXPECT_GT(db.integer("SELECT execution_time" + where), 0);
    EXPECT_TRUE(db.text("SELECT installed_on" + where).has_value());
  }
  EXPECT_EQ(db.integer(kTableCount), 35);
  // Nothing of the data steps is left behind.
  EXPECT_EQ(db.integer("SELECT count(*) FROM pg_class WHERE relpersistence = 't'"), 0);
}

// A trace of an App's own call names no endpoint and stays out of the endpoint index, which holds
// the traces that name one; the endpoint list still reads its page from that index.
TEST(PostgresMigrations, OnlyTracesThatNameAnEndpointEnterTheEndpointIndex) {
  WEXO_REQUIRE_POSTGRES(server);
  ScratchPostgres db(server);
  db.migrate_through(47);
  // pg_get_expr prints the condition of a partial index; for an index over every row it would be
  // null.
  EXPECT_EQ(db.text("SELECT pg_get_expr(indpred, indrelid) FROM pg_index "
                    "WHERE indexrelid = 'endpoint_traces_endpoint_created_idx'::regclass"),
            "(endpoint_id IS NOT NULL)");
  // The table is empty, so the planner could prefer reading it directly. With that discouraged,
  // the plan shows whether the index can serve the query. An equality on endpoint_id implies that
  // it is not null, which is what allows the partial index here.
  db.exec("SET enable_seqscan = off");
  std::string plan;
  // EXPLAIN returns one row per line of the plan; they are joined so that a failure prints the
  // whole plan.
  for (const auto& line : db.column("EXPLAIN SELECT trace.id FROM endpoint_traces trace "
                                    "WHERE trace.endpoint_id = '00000000-0000-4000-8000-000000000001'::uuid "
                                    "ORDER BY trace.created_at DESC, trace.id DESC LIMIT 50")) {
    plan += line + "\n";
  }
  EXPECT_NE(plan.find("endpoint_traces_endpoint_created_idx"), std::string::npos) << plan;
}

// Every column with its type, nullability and default, and every constraint with its definition.
constexpr const char* kSchema =
    "SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || ' ' || "
    "coalesce(column_default, '-') FROM information_schema.columns WHERE table_schema = 'public' "
    "UNION ALL SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint "
    "WHERE connamespace = 'public'::regnamespace "
    "UNION ALL SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1";
// A rewritten row gets a new xmin even when its values stay the same.
constexpr const char* kHistory =
    "SELECT version || ' ' || encode(checksum, 'hex') || ' ' || execution_time || ' ' || "
    "installed_on || ' ' || xmin FROM wexo_schema_history ORDER BY version";

TEST(PostgresMigrations, SecondRunWritesNothing) {
  WEXO_REQUIRE_POSTGRES(server);
  ScratchPostgres db(server);
  ASSERT_TRUE(run_migrations(db.connection(), postgres_migrations()).has_value());
  // Both snapshots are taken after the first run, so any difference later comes from the second.
  const auto history = db.column(kHistory);
  const auto schema = db.column(kSchema);

  auto again = run_migrations(db.connection(), postgres_migrations());
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(db.column(kHistory), history);
  EXPECT_EQ(db.column(kSchema), schema);
  EXPECT_EQ(db.integer(kTableCount), 35);
}

TEST(PostgresMigrations, LaterRunAppliesOnlyTheNewMigrations) {
  WEXO_REQUIRE_POSTGRES(server);
  ScratchPostgres db(server);
  // The time recorded for version 26 serves as a mark: applying it again would measure and store a
  // new one.
  db.migrate_through(26);
  const auto early = db.text("SELECT execution_time FROM wexo_schema_history WHERE version = 26");
  ASSERT_TRUE(run_migrations(db.connection(), postgres_migrations()).has_value());
  EXPECT_EQ(db.column(kVersions), kAllVersions);
  EXPECT_EQ(db.text("SELECT execution_time FROM wexo_schema_history WHERE version = 26"), early);
}

// A database migrated by an earlier release records versions 21 to 24 and 40, which this set no
// longer carries; one of them had given every key a 'game' permission.
TEST(PostgresMigrations, RetiredVersionsOfAnEarlierReleaseAreTolerated) {
  WEXO_REQUIRE_POSTGRES(server);
  ScratchPostgres db(server);
  db.migrate_through(20);
  // The description and checksum are made up, so they match no migration of the set. The row is
  // marked successful, since an unsuccessful one would count as dirty.
  const auto record_retired = [&](int version) {
    db.exec(
        fmt::format("INSERT INTO wexo_schema_history (version, description, success, checksum, "
                    "execution_time) VALUES ({0}, 'retired {0}', TRUE, sha384('retired {0}'), 1000)",
                    version));
  };
  for (int version = 21; version <= 24; ++version) record_retired(version);
  // Puts the table into the state the retired versions left: no check on permissions and a default
  // that includes 'game'. The key is inserted without permissions, so it takes that default and
  // the later migrations have an old value to convert.
  db.exec(
      "INSERT INTO projects (id, slug, name, gateway_id) VALUES "
      "('00000000-0000-0000-0000-0000000000a1', 'app', 'App', '');"
      "ALTER TABLE api_keys DROP CONSTRAINT api_keys_permissions_check;"
      "ALTER TABLE api_keys ALTER COLUMN permissions SET DEFAULT "
      "'{\"chatCompletions\": \"access\", \"speech\": \"none\", \"transcriptions\": \"none\", "
      "\"realtime\": \"none\", \"agents\": \"none\", \"project\": \"none\", \"game\": \"none\"}';"
      "INSERT INTO api_keys (id, project_id, name, scope_mode, key_prefix, key_hash) VALUES "
      "('00000000-0000-0000-0000-0000000000f1', '00000000-0000-0000-0000-0000000000a1', 'k', "
      "'all', 'p', '\\x01');");

  // Versions 25 to 39 are applied on top of the retired rows, then 40 is recorded, so the last run
  // starts at 41 as an upgrade would.
  db.migrate_through(39);
  record_retired(40);
  auto result = run_migrations(db.connection(), postgres_migrations());
  ASSERT_TRUE(result.has_value()) << result.error().to_string();

  auto versions = kAllVersions;
  // The first 15 entries end with "20", so the four land just before "25". The place for "40" is
  // searched for afterwards, because this insert invalidates earlier iterators.
  versions.insert(versions.begin() + 15, {"21", "22", "23", "24"});
  versions.insert(std::find(versions.begin(), versions.end(), "41"), "40");
  EXPECT_EQ(db.column(kVersions), versions);
  EXPECT_EQ(db.text("SELECT description FROM wexo_schema_history WHERE version = 40"), "retired 40");
  // 'game' is gone, runtime and embeddings were added as "none", and chatCompletions kept its
  // "access". The order is that of jsonb, which puts shorter keys first.
  EXPECT_EQ(db.text("SELECT permissions::text FROM api_keys"),
            R"({"agents": "none", "speech": "none", "project": "none", "runtime": "none", )"
            R"("realtime": "none", "embeddings": "none", "transcriptions": "none", )"
            R"("chatCompletions": "access"})");
  // The permission check is the final one again: 'game' is refused.
  EXPECT_EQ(db.run("UPDATE api_keys SET permissions = permissions || '{\"game\": \"none\"}'"), "23514");
}

TEST(PostgresMigrations, TwoServersMigratingOneEmptyDatabaseAtOnceBothSucceed) {
  WEXO_REQUIRE_POSTGRES(server);
  ScratchPostgres db(server);
  // Holds each side until both have arrived, so neither can finish migrating before the other
  // begins.
  std::latch start(2);
  // Runs on both threads, each with its own io_context. It reports by string because the ASSERT
  // macros cannot be used in a function that returns a value.
  const auto start_server = [&] {
    boost::asio::io_context io;
    start.arrive_and_wait();
    auto opened = wexo::testing::run_on(io, open_server_database(sql::PoolRuntime{io.get_executor()}, db.url(), 2));
    if (!opened) return std::string("failed: ") + opened.error().debug();
    opened->close();
    // A context that has stopped must be restarted before it can run again. This run lets whatever
    // close() left pending finish before the context is destroyed.
    io.restart();
    io.run();
    return std::string("started");
  };
  std::string first, second;
  std::thread other([&] { second = start_server(); });
  first = start_server();
  // The join has to come before second is read, since the other thread writes it.
  other.join();
  EXPECT_EQ(first, "started");
  EXPECT_EQ(second, "started");
  EXPECT_EQ(db.column(kVersions), kAllVersions);
  // 37 is the length of kAllVersions: each version has one finished row, whichever side applied
  // it.
  EXPECT_EQ(db.integer("SELECT count(*) FROM wexo_schema_history WHERE success AND "
                       "execution_time > 0"),
            37);
  EXPECT_EQ(db.integer(kTableCount), 35);
}

}  // namespace migrate_postgres_test
}  // namespace wexo::server::db
