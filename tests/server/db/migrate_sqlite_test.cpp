// The SQLite migration set through the runner: history rows, idempotent second run, checksum and
// dirty errors, a concurrent run. The runner's own cases on both dialects: migration_runner_test.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/encoding/hex.hpp"
#include "server/db/migrate.hpp"
#include "server/db/migration_connection.hpp"
#include "tests/server/db/sqlite_scratch.hpp"

namespace wexo::server::db {
namespace migrate_sqlite_test {

using wexo::testing::ScratchSqlite;

// Runs the SQLite migrations on scratch databases and checks the history rows, the errors for
// altered or unfinished rows, and the effect of later versions on SQLite's own programs and query
// plans. Most tests go through this wrapper, which uses the scratch database's own connection;
// some first stop at a version with migrate_through to prepare a state. Two helpers compile a
// statement with an EXPLAIN prefix and read the result without running the statement itself. The
// last test replaces the wrapper with RacingConnection, which stages a concurrent run at a fixed
// point without threads.
Result<void, MigrateError> migrate(const ScratchSqlite& db, std::span<const Migration> set) {
  return run_migrations(db.connection(), set);
}

TEST(SqliteMigrations, FreshDatabaseRecordsEighteenSuccessfulMeasuredRows) {
  ScratchSqlite db;
  auto result = migrate(db, sqlite_migrations());
  ASSERT_TRUE(result.has_value()) << result.error().to_string();

  // 19 versions, with nothing between 9 and 39. The list is in parentheses because the
  // preprocessor would otherwise split it at its commas.
  EXPECT_EQ(db.column("SELECT version FROM wexo_schema_history ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "39", "40", "41", "42", "43", "44",
                                      "45", "46", "47", "48"}));
  for (const auto& migration : sqlite_migrations()) {
    SCOPED_TRACE(migration.version);
    const auto where = fmt::format(" FROM wexo_schema_history WHERE version = {}", migration.version);
    EXPECT_EQ(db.text("SELECT description" + where), std::string(migration.description));
    EXPECT_EQ(db.integer("SELECT success" + where), 1);
    // The blob is compared in hex here, while length() below counts its bytes: 48, not 96.
    EXPECT_EQ(db.text("SELECT checksum" + where), hex_encode(migration_checksum(migration.sql)));
    EXPECT_EQ(db.integer("SELECT length(checksum)" + where), 48);
    EXPECT_GT(db.integer("SELECT execution_time" + where), 0);
    EXPECT_TRUE(db.text("SELECT installed_on" + where).has_value());
  }
  // Leaves out SQLite's internal tables and the runner's history; what remains is the same number
  // of tables as in the PostgreSQL test.
  EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                       "AND name NOT LIKE 'sqlite_%' AND name <> 'wexo_schema_history'"),
            35);
}

TEST(SqliteMigrations, SecondRunWritesNothing) {
  ScratchSqlite db;
  ASSERT_TRUE(migrate(db, sqlite_migrations()).has_value());
  const auto history = db.column(
      "SELECT version || ' ' || hex(checksum) || ' ' || execution_time || ' ' || installed_on "
      "FROM wexo_schema_history ORDER BY version");
  const auto schema = db.column("SELECT sql FROM sqlite_master ORDER BY name");
  // Counts the rows this connection has inserted, updated or deleted since it was opened. An equal
  // count after the second run shows that no row was written, not even with the values it had. The
  // schema text is compared separately, as the counter is about rows.
  const auto changes = sqlite3_total_changes64(db.handle());

  auto again = migrate(db, sqlite_migrations());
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
  ASSERT_TRUE(migrate(db, sqlite_migrations()).has_value());
  // Five versions were there already and 14 were added; the unchanged time of version 5 shows that
  // it was not run again.
  EXPECT_EQ(db.integer("SELECT count(*) FROM wexo_schema_history"), 19);
  EXPECT_EQ(db.text("SELECT execution_time FROM wexo_schema_history WHERE version = 5"), early);
}

TEST(SqliteMigrations, TamperedChecksumOfVersionThreeIsAVersionMismatch) {
  ScratchSqlite db;
  db.migrate_through(3);
  // The blob keeps the length of 48 bytes, so the mismatch is found by comparing contents and not
  // by size.
  db.exec("UPDATE wexo_schema_history SET checksum = zeroblob(48) WHERE version = 3");

  auto result = migrate(db, sqlite_migrations());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, MigrateError::Kind::version_mismatch);
  EXPECT_EQ(result.error().version, 3);
  // The space after the number keeps a message about, say, version 30 from matching.
  EXPECT_NE(result.error().to_string().find("migration 3 "), std::string::npos);
  // Nothing after the mismatch was applied.
  EXPECT_EQ(db.integer("SELECT max(version) FROM wexo_schema_history"), 3);
  EXPECT_FALSE(db.text("SELECT name FROM sqlite_master WHERE name = 'runtime_deployments'"));
}

TEST(SqliteMigrations, DirtyRowStopsTheRunBeforeAnythingIsApplied) {
  ScratchSqlite db;
  db.migrate_through(2);
  // Two rows are unfinished, one of a version that was applied and one of a version that was not.
  // The error must name the lower, 2.
  db.exec(
      "UPDATE wexo_schema_history SET success = 0 WHERE version = 2;"
      "INSERT INTO wexo_schema_history (version, description, success, checksum, "
      "execution_time) VALUES (7, 'x', 0, zeroblob(48), -1)");
  // Read after the setup above, so that just the writes of the refused run would show.
  const auto changes = sqlite3_total_changes64(db.handle());

  auto result = migrate(db, sqlite_migrations());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, MigrateError::Kind::dirty);
  EXPECT_EQ(result.error().version, 2);
  EXPECT_EQ(sqlite3_total_changes64(db.handle()), changes);
  EXPECT_FALSE(db.text("SELECT name FROM sqlite_master WHERE name = 'agent_gateway_enrollments'"));
}

// Whether SQLite's program for `sql` on `db` builds a temporary table.
bool builds_a_temporary_table(sqlite3* db, const std::string& sql) {
  // Stays null if the statement does not compile. The step then returns an error, so the loop ends
  // at once, finalize does nothing and the answer is false, but the failed expectation has already
  // marked the test.
  sqlite3_stmt* statement = nullptr;
  // With EXPLAIN, SQLite lists the program of the statement instead of running it, so the insert
  // adds no row and its ?1 can stay unbound.
  EXPECT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN " + sql).c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  bool found = false;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // Each row is one instruction, with its name in column 1. The pointer holds just until the
    // next step, so it is compared right away.
    const auto* opcode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    if (opcode != nullptr && std::string_view(opcode) == "OpenEphemeral") found = true;
  }
  sqlite3_finalize(statement);
  return found;
}

// A span's insert checks its observation type without building a temporary table of the allowed
// values (as SQLite does for an IN list), on the migrating connection and on one that was open
// before, and accepts and refuses the same types as before.
TEST(SqliteMigrations, ASpansObservationTypeIsCheckedWithoutATemporaryTable) {
  ScratchSqlite db;
  // Stops before the change under test, so that the old behaviour can be seen first.
  db.migrate_through(45);
  // Opened before the migration, so this connection has to notice a schema that changes under it.
  auto other = db.open_other();
  ASSERT_TRUE(other);
  const std::string insert =
      "INSERT INTO trace_spans (id, trace_id, name, kind, status, observation_type) "
      "VALUES (randomblob(16), randomblob(16), 'n', 'internal', 'completed', ?1)";
  // Also proves that the helper can detect the table; without this, the later negative checks
  // could pass for the wrong reason.
  ASSERT_TRUE(builds_a_temporary_table(other->handle(), insert));  // the schema as it was, read

  ASSERT_TRUE(migrate(db, sqlite_migrations()).has_value());
  EXPECT_FALSE(builds_a_temporary_table(db.handle(), insert));
  // The other connection reads the schema again at its next statement, as it would at its next insert.
  ASSERT_EQ(sqlite3_exec(other->handle(), "SELECT count(*) FROM trace_spans", nullptr, nullptr, nullptr), SQLITE_OK);
  // Listing a program does not run it, so it would not notice the changed schema by itself. The
  // count above really runs, and that makes this connection load the new schema.
  EXPECT_FALSE(builds_a_temporary_table(other->handle(), insert));

  db.exec("PRAGMA foreign_keys = OFF");  // the spans' traces are left out here
  // The ids are random, so the rows do not collide and the observation type decides the outcome.
  for (const std::string type : {"span", "generation", "event"}) {
    EXPECT_EQ(db.run("INSERT INTO trace_spans (id, trace_id, name, kind, status, observation_type) "
                     "VALUES (randomblob(16), randomblob(16), 'n', 'internal', 'completed', '" +
                     type + "')"),
              SQLITE_OK)
        << type << ": " << db.last_error();
  }
  // The check is exact: a capital letter, an unknown word and an empty string are refused. The
  // code expected is the one for a CHECK, so a refusal by another constraint would not pass.
  for (const std::string type : {"Span", "other", ""}) {
    EXPECT_EQ(db.run("INSERT INTO trace_spans (id, trace_id, name, kind, status, observation_type) "
                     "VALUES (randomblob(16), randomblob(16), 'n', 'internal', 'completed', '" +
                     type + "')"),
              SQLITE_CONSTRAINT_CHECK)
        << type;
  }
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// The details of SQLite's plan for `sql` on `db`, one line a step.
std::string query_plan(sqlite3* db, const std::string& sql) {
  // As in the helper above, a statement that does not compile leaves this null and gives an empty
  // plan along with a failed expectation.
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  std::string plan;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // Column 3 of a plan row holds the readable text; the ones before it are numbers that link the
    // steps.
    plan += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
    plan += '\n';
  }
  sqlite3_finalize(statement);
  return plan;
}

// A trace of an App's own call names no endpoint and stays out of the endpoint index, which holds
// the traces that name one; the endpoint and App lists still read their pages from an index, and
// removing an endpoint finds its traces through the index instead of reading the whole table.
TEST(SqliteMigrations, OnlyTracesThatNameAnEndpointEnterTheEndpointIndex) {
  ScratchSqlite db;
  db.migrate_through(47);
  db.exec("PRAGMA foreign_keys = OFF");  // the traces' Apps and endpoints are ids alone here
  // The ids are single bytes so that the conditions below can name them as literals.
  db.exec(
      "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id) VALUES "
      "(x'e1', 'one', 'One', randomblob(16), randomblob(16)), "
      "(x'e2', 'two', 'Two', randomblob(16), randomblob(16))");
  struct Traces {
    const char* endpoint;  // SQL for the endpoint id
    const char* project;   // SQL for the App id
    int count;
  };
  // 377 traces in four groups. 27 name an endpoint (20 + 7) and 370 name an App (300 + 20 + 50);
  // the group of 20 has both. The counts checked below follow from these numbers.
  for (const Traces& t : {Traces{"NULL", "x'a1'", 300}, Traces{"x'e1'", "x'a1'", 20}, Traces{"x'e2'", "NULL", 7},
                          Traces{"NULL", "x'a2'", 50}}) {
    // The recursive query counts from 1 to the group's size and gives each trace a time one second
    // after the one before, so the order within a group is definite. The doubled braces come out
    // of fmt as an empty JSON object.
    db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO endpoint_traces (id, request_id, endpoint_id, project_id, status, request, created_at) "
        "SELECT randomblob(16), randomblob(16), {}, {}, 'completed', '{{}}', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2024-05-01', '+' || i || ' seconds') FROM n",
        t.count, t.endpoint, t.project));
  }
  // Enforcement has to be on for the removal below to act on the traces through their foreign key.
  // Switching it on does not check rows already stored, so the made-up App ids can stay.
  db.exec("PRAGMA foreign_keys = ON");
  // dbstat has a row for each page of the index, and the cells of all pages together are its
  // entries. The 350 traces without an endpoint are missing, which leaves 20 + 7 = 27.
  EXPECT_EQ(db.integer("SELECT sum(ncell) FROM dbstat WHERE name = 'endpoint_traces_endpoint_created_idx'"), 27);
  // The App index is partial too: the 7 traces without an App are not in it.
  EXPECT_EQ(db.integer("SELECT sum(ncell) FROM dbstat WHERE name = 'endpoint_traces_project_created_idx'"), 370);

  // One page of a list, with a place for the condition. The id settles the order of traces that
  // share a time.
  const std::string page =
      "SELECT trace.id AS id, trace.created_at AS created_at FROM endpoint_traces trace WHERE {} "
      "ORDER BY trace.created_at DESC, trace.id DESC LIMIT 50";
  struct Listed {
    const char* condition;
    const char* index;
    std::int64_t rows;
  };
  // App a1 has 320 traces, so its page is cut to 50; the 20 of endpoint e1 fit on one. The
  // condition with ?1 shows that the index is also chosen when the value is not known at planning
  // time, since an equality cannot hold for NULL whatever is bound.
  for (const Listed& c : {Listed{"trace.endpoint_id = x'e1'", "endpoint_traces_endpoint_created_idx", 20},
                          Listed{"trace.endpoint_id = ?1", "endpoint_traces_endpoint_created_idx", 7},
                          Listed{"trace.project_id = x'a1'", "endpoint_traces_project_created_idx", 50},
                          Listed{"trace.project_id = x'a2'", "endpoint_traces_project_created_idx", 50}}) {
    SCOPED_TRACE(c.condition);
    const std::string sql = fmt::format(fmt::runtime(page), c.condition);
    const std::string plan = query_plan(db.handle(), sql);
    // SEARCH means that the index is entered at the wanted key, whereas SCAN would walk through
    // it. The parenthesis after the name keeps a longer index name from matching.
    EXPECT_NE(plan.find(fmt::format("SEARCH trace USING INDEX {} (", c.index)), std::string::npos) << plan;
    // Nothing is bound to ?1 here, and an unbound parameter is NULL, which equals no row, so that
    // case is planned but not counted.
    if (std::string_view(c.condition).find("?1") == std::string_view::npos) {
      EXPECT_EQ(db.integer("SELECT count(*) FROM (" + sql + ")"), c.rows);
    }
  }
  // The index gives the rows the table gives, newest first.
  for (const char* condition : {"trace.endpoint_id = x'e1'", "trace.project_id = x'a2'"}) {
    // NOT INDEXED makes SQLite read the table and sort, which gives the expected ids independently
    // of the index. Both the set of ids and their order must agree.
    EXPECT_EQ(db.column(fmt::format(fmt::runtime(page), condition)),
              db.column(fmt::format("SELECT trace.id FROM endpoint_traces trace NOT INDEXED WHERE {} "
                                    "ORDER BY trace.created_at DESC, trace.id DESC LIMIT 50",
                                    condition)))
        << condition;
  }

  // Prepared by hand because the scan counter belongs to the statement and has to be read before
  // it is finalized.
  sqlite3_stmt* removal = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "DELETE FROM agent_endpoints WHERE id = x'e1'", -1, &removal, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_step(removal), SQLITE_DONE) << db.last_error();
  // Counts the steps taken in full table scans. Zero shows that the endpoint's traces were reached
  // without walking the 377 rows.
  EXPECT_EQ(sqlite3_stmt_status(removal, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0), 0);
  sqlite3_finalize(removal);
  // 377 less the 20 of the removed endpoint. Its index entries go as well, which leaves the 7 of
  // the other one.
  EXPECT_EQ(db.integer("SELECT count(*) FROM endpoint_traces"), 357);
  EXPECT_EQ(db.integer("SELECT count(*) FROM endpoint_traces WHERE endpoint_id = x'e1'"), 0);
  EXPECT_EQ(db.integer("SELECT sum(ncell) FROM dbstat WHERE name = 'endpoint_traces_endpoint_created_idx'"), 7);
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// Another process applies the whole set between this run's read of the history and its first
// transaction: the run then finds the versions recorded and checks them instead of re-applying.
class RacingConnection final : public MigrationConnection {
 public:
  // Both connections must outlive this object: other_ is a plain reference, and mine_ is built
  // over the first one.
  RacingConnection(sql::Connection& mine, sql::Connection& other) : mine_(mine), other_(other) {}
  Result<void, sql::SqlError> lock() override { return mine_.lock(); }
  Result<void, sql::SqlError> unlock() override { return mine_.unlock(); }
  Result<void, sql::SqlError> create_history() override { return mine_.create_history(); }
  Result<std::optional<std::int64_t>, sql::SqlError> first_dirty_version() override {
    return mine_.first_dirty_version();
  }
  Result<std::vector<AppliedMigration>, sql::SqlError> applied_migrations() override {
    // The history is read before the rival runs, so the caller gets the empty list that was true a
    // moment ago and goes on as if every version were still to be applied.
    auto rows = mine_.applied_migrations();
    // The rival writes through its own connection while this run has no write transaction open;
    // SQLite admits one writer at a time, so an open one here would block it.
    auto rival_run = run_migrations(other_, sqlite_migrations());
    EXPECT_TRUE(rival_run.has_value());
    return rows;
  }
  Result<void, sql::SqlError> begin() override { return mine_.begin(); }
  Result<std::optional<std::vector<std::uint8_t>>, sql::SqlError> recorded_checksum(std::int64_t version) override {
    // Forwarded unchanged, so the run sees the checksums the rival has stored by now, unlike the
    // outdated list it was given before.
    return mine_.recorded_checksum(version);
  }
  Result<void, sql::SqlError> execute_script(std::string_view sql) override {
    // Counted before the call, so an attempt that fails counts too. The rival's scripts do not
    // pass through this object and are not included.
    ++scripts;
    return mine_.execute_script(sql);
  }
  Result<void, sql::SqlError> record(const Migration& m, std::span<const std::uint8_t> c) override {
    return mine_.record(m, c);
  }
  Result<void, sql::SqlError> commit() override { return mine_.commit(); }
  void rollback() override { mine_.rollback(); }
  Result<void, sql::SqlError> set_execution_time(std::int64_t v, std::int64_t ns) override {
    return mine_.set_execution_time(v, ns);
  }
  // Public so that the test can read it after the run.
  int scripts = 0;

 private:
  SqlMigrationConnection mine_;
  sql::Connection& other_;
};

TEST(SqliteMigrations, ConcurrentRunFindsTheVersionsAlreadyApplied) {
  ScratchSqlite db;
  auto other = db.open_other();
  ASSERT_TRUE(other);
  RacingConnection racing(db.connection(), *other);
  auto result = run_migrations(racing, sqlite_migrations());
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  // The run applied no script itself, although its first reading of the history was empty.
  EXPECT_EQ(racing.scripts, 0);
  // The 19 rows come from the rival's run; the outer one succeeded by accepting them.
  EXPECT_EQ(db.integer("SELECT count(*) FROM wexo_schema_history WHERE success"), 19);
}

}  // namespace migrate_sqlite_test
}  // namespace wexo::server::db
