// The Server's database handle on both dialects: URL schemes, pool sizes, connection settings,
// error mapping and the start-up steps.
#include "server/db/database.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "common/sql/sqlite_private_file.hpp"
#include "server/db/query.hpp"
#include "server/db/startup.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::server::db {
namespace database_test {

using wexo::testing::run_on;

TEST(DatabaseUrl, RefusesEveryOtherSchemeWithTheFixedMessage) {
  for (std::string_view url : {"mysql://x", " sqlite::memory:", "Postgres://h/db", "postgres:/x", "POSTGRESQL://h/db",
                               "SQLITE::memory:", "", "file:/tmp/x.db"}) {
    SCOPED_TRACE(url);
    auto dialect = dialect_of_url(url);
    ASSERT_FALSE(dialect.has_value());
    EXPECT_EQ(dialect.error().kind(), ApiError::Kind::Invalid);
    EXPECT_EQ(dialect.error().display(), "database URL must use postgres://, postgresql://, or sqlite:");
  }
  EXPECT_EQ(*dialect_of_url("postgres://u:p@h:5432/db"), sql::Dialect::postgres);
  EXPECT_EQ(*dialect_of_url("postgresql://h/db"), sql::Dialect::postgres);
  EXPECT_EQ(*dialect_of_url("sqlite:///var/lib/wexo.sqlite"), sql::Dialect::sqlite);
  EXPECT_EQ(*dialect_of_url("sqlite::memory:"), sql::Dialect::sqlite);
}

TEST(DatabaseUrl, RefusedSchemesFailConnectBeforeAnyConnection) {
  boost::asio::io_context io;
  auto refused = run_on(io, Database::connect(sql::PoolRuntime{io.get_executor()}, "mysql://x", 10));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().debug(), "Invalid(\"database URL must use postgres://, postgresql://, or sqlite:\")");
}

TEST(DatabasePoolSize, FollowsTheConnectionLimitWithAtMostFiveForSqlite) {
  struct Case {
    std::uint32_t limit;
    std::size_t sqlite;
    std::size_t postgres;
  };
  for (const Case& c : {Case{10, 5, 10}, Case{3, 3, 3}, Case{1, 1, 1}, Case{100, 5, 100}}) {
    EXPECT_EQ(pool_size(sql::Dialect::sqlite, c.limit), c.sqlite) << c.limit;
    EXPECT_EQ(pool_size(sql::Dialect::postgres, c.limit), c.postgres) << c.limit;
  }
}

class DatabaseTest : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == sql::Dialect::postgres) {
      WEXO_REQUIRE_POSTGRES(server);
      scratch_ = std::make_unique<wexo::testing::ScratchPostgresDatabase>(server);
      url_ = scratch_->url();
    } else {
      folder_ = std::filesystem::temp_directory_path() / ("wexo-db-" + Uuid::new_v4().to_simple_string());
      std::filesystem::create_directories(folder_);
      url_ = "sqlite://" + (folder_ / "new.sqlite").string();
    }
  }
  void TearDown() override {
    database_.reset();
    io_.restart();
    io_.poll();
    if (!folder_.empty()) wexo::testing::remove_tree(folder_);
  }

  sql::Dialect dialect() const { return GetParam(); }
  template <typename T>
  T run(sql::Awaitable<T> work) {
    return run_on(io_, std::move(work));
  }
  Database& open(std::uint32_t limit = 10) {
    auto opened = run(Database::connect(sql::PoolRuntime{io_.get_executor()}, url_, limit));
    EXPECT_TRUE(opened.has_value()) << opened.error().debug();
    database_.emplace(std::move(opened).value());
    return *database_;
  }
  void script(const sql::Statement& s) {
    auto done = run(database_->pool().execute_script(s.text(dialect())));
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // Session 'a' connected, 'b' disconnected, on a migrated database.
  void add_sessions() {
    script(sql::Statement{
        .sqlite = "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, last_seen_at, "
                  "disconnected_at) VALUES (X'0a', 'a', X'1a', 'connected', '2020-01-01T00:00:00.000Z', NULL), "
                  "(X'0b', 'b', X'1b', 'disconnected', '2020-01-02T00:00:00.000Z', '2020-01-02T00:00:00.000Z')",
        .postgres = "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, last_seen_at, "
                    "disconnected_at) VALUES ('00000000-0000-0000-0000-00000000000a', 'a', "
                    "'00000000-0000-0000-0000-00000000001a', 'connected', '2020-01-01T00:00:00Z', NULL), "
                    "('00000000-0000-0000-0000-00000000000b', 'b', '00000000-0000-0000-0000-00000000001b', "
                    "'disconnected', '2020-01-02T00:00:00Z', '2020-01-02T00:00:00Z')"});
  }

  // open_server_database with WEXO_SERVER_DIAGNOSTICS set: its result and what it wrote to stderr.
  std::pair<Result<Database, ApiError>, std::string> start_with_diagnostics() {
    ::setenv("WEXO_SERVER_DIAGNOSTICS", "1", 1);
    ::testing::internal::CaptureStderr();
    auto opened = run(open_server_database(sql::PoolRuntime{io_.get_executor()}, url_, 10));
    std::string line = ::testing::internal::GetCapturedStderr();
    ::unsetenv("WEXO_SERVER_DIAGNOSTICS");
    return {std::move(opened), std::move(line)};
  }

  boost::asio::io_context io_;
  std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch_;
  std::filesystem::path folder_;
  std::string url_;
  std::optional<Database> database_;
};

TEST_P(DatabaseTest, OpensThePoolWithTheSizeOfItsDialect) {
  for (std::uint32_t limit : {10u, 3u}) {
    Database& db = open(limit);
    EXPECT_EQ(db.dialect(), dialect());
    EXPECT_EQ(db.pool().settings().max_connections, pool_size(dialect(), limit));
    EXPECT_EQ(db.pool().status().open, 1u);
    EXPECT_EQ(db.pool().settings().acquire_timeout, std::chrono::seconds(30));
    EXPECT_EQ(db.pool().settings().idle_timeout, std::chrono::seconds(600));
    EXPECT_EQ(db.pool().settings().max_lifetime, std::chrono::seconds(1800));
  }
}

TEST_P(DatabaseTest, MapsUniqueAndForeignKeyViolationsOfConstraintMappedStatements) {
  Database& db = open();
  script(sql::Statement{
      .sqlite = "CREATE TABLE projects (id BLOB PRIMARY KEY, slug TEXT NOT NULL UNIQUE);"
                "CREATE TABLE bindings (id BLOB PRIMARY KEY, project_id BLOB NOT NULL REFERENCES projects(id))",
      .postgres = "CREATE TABLE projects (id UUID PRIMARY KEY, slug TEXT NOT NULL UNIQUE);"
                  "CREATE TABLE bindings (id UUID PRIMARY KEY, project_id UUID NOT NULL REFERENCES projects(id))"});
  static constexpr sql::Statement insert_project =
      sql::Statement::both("INSERT INTO projects (id, slug) VALUES ($1, $2)", true);
  static constexpr sql::Statement insert_binding =
      sql::Statement::both("INSERT INTO bindings (id, project_id) VALUES ($1, $2)", true);
  static constexpr sql::Statement unmapped_insert =
      sql::Statement::both("INSERT INTO projects (id, slug) VALUES ($1, $2)");
  static constexpr sql::Statement get_slug = sql::Statement::both("SELECT slug FROM projects WHERE id = $1");

  const Uuid project = Uuid::new_v4();
  auto first = run(execute(db.pool(), insert_project, project, "one"));
  ASSERT_TRUE(first.has_value()) << first.error().debug();

  struct Case {
    std::string_view name;
    Result<std::int64_t, ApiError> outcome;
    ApiError::Kind kind;
    std::string_view display;
  };
  const Case cases[] = {
      {"duplicate unique slug", run(execute(db.pool(), insert_project, Uuid::new_v4(), "one")),
       ApiError::Kind::Conflict, "resource already exists"},
      {"duplicate primary key", run(execute(db.pool(), insert_project, project, "two")), ApiError::Kind::Conflict,
       "resource already exists"},
      {"missing parent", run(execute(db.pool(), insert_binding, Uuid::new_v4(), Uuid::new_v4())),
       ApiError::Kind::Invalid, "referenced resource does not exist"},
      {"not constraint-mapped", run(execute(db.pool(), unmapped_insert, project, "three")), ApiError::Kind::Database,
       "database request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.outcome.has_value());
    EXPECT_EQ(c.outcome.error().kind(), c.kind);
    EXPECT_EQ(c.outcome.error().display(), c.display);
  }
  auto missing = run(fetch_one<std::string>(db.pool(), get_slug, Uuid::new_v4()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().body(), R"({"error":{"code":"NOT_FOUND","message":"resource not found"}})");
  EXPECT_EQ(*run(fetch_one<std::string>(db.pool(), get_slug, project)), "one");
}

TEST_P(DatabaseTest, TransactionsLeaveNoTraceWhenAStepFails) {
  Database& db = open();
  script(sql::Statement::both("CREATE TABLE t (x INTEGER PRIMARY KEY)"));
  static constexpr sql::Statement insert = sql::Statement::both("INSERT INTO t (x) VALUES ($1)", true);
  auto failed = run(db.transaction([](sql::Transaction& tx) -> sql::Awaitable<Result<int, ApiError>> {
    WEXO_CO_TRY(auto a, co_await execute(tx, insert, std::int64_t{1}));
    WEXO_CO_TRY(auto b, co_await execute(tx, insert, std::int64_t{1}));
    co_return static_cast<int>(a + b);
  }));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ApiError::Kind::Conflict);
  static constexpr sql::Statement count = sql::Statement::both("SELECT COUNT(*) FROM t");
  EXPECT_EQ(*run(fetch_one<std::int64_t>(db.pool(), count)), 0);
  auto committed = run(db.transaction([](sql::Transaction& tx) -> sql::Awaitable<Result<int, ApiError>> {
    WEXO_CO_TRY(auto a, co_await execute(tx, insert, std::int64_t{1}));
    WEXO_CO_TRY(auto b, co_await execute(tx, insert, std::int64_t{2}));
    co_return static_cast<int>(a + b);
  }));
  ASSERT_TRUE(committed.has_value()) << committed.error().debug();
  EXPECT_EQ(*committed, 2);
  EXPECT_EQ(*run(fetch_one<std::int64_t>(db.pool(), count)), 2);
}

TEST_P(DatabaseTest, MarksConnectedGatewaySessionsDisconnectedAtStartUp) {
  Database& db = open();
  ASSERT_TRUE(run(db.migrate()).has_value());
  add_sessions();
  database_.reset();
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  auto opened = run(open_server_database(sql::PoolRuntime{io_.get_executor()}, url_, 10));
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  database_.emplace(std::move(opened).value());
  struct Session {
    std::string gateway_id;
    std::string status;
    Timestamp last_seen_at;
    std::optional<Timestamp> disconnected_at;
  };
  static constexpr sql::Statement list = sql::Statement::both(
      "SELECT gateway_id, status, last_seen_at, disconnected_at FROM agent_gateway_sessions ORDER BY gateway_id");
  auto rows = run(
      fetch_all<std::tuple<std::string, std::string, Timestamp, std::optional<Timestamp>>>(database_->pool(), list));
  ASSERT_TRUE(rows.has_value()) << rows.error().debug();
  ASSERT_EQ(rows->size(), 2u);
  const auto& [a_id, a_status, a_seen, a_gone] = (*rows)[0];
  EXPECT_EQ(a_status, "disconnected");
  EXPECT_GE(a_seen, before);
  ASSERT_TRUE(a_gone.has_value());
  EXPECT_EQ(*a_gone, a_seen);
  const auto& [b_id, b_status, b_seen, b_gone] = (*rows)[1];
  EXPECT_EQ(b_status, "disconnected");
  EXPECT_EQ(b_seen, Timestamp{std::chrono::sys_days{std::chrono::year{2020} / 1 / 2}});
  EXPECT_EQ(b_gone, b_seen);
}

TEST_P(DatabaseTest, ReportsTheStepThatFailedAtStartUp) {
  // The sessions table is gone after the migrations ran: the last step fails; the line names it.
  Database& db = open();
  ASSERT_TRUE(run(db.migrate()).has_value());
  script(sql::Statement{.sqlite = "DROP TABLE IF EXISTS agent_gateway_sessions",
                        .postgres = "DROP TABLE IF EXISTS agent_gateway_sessions CASCADE"});
  database_.reset();
  auto [opened, line] = start_with_diagnostics();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), ApiError::Kind::Database);
  EXPECT_TRUE(line.starts_with("wexo server startup failed during mark gateway sessions disconnected: Database("))
      << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST_P(DatabaseTest, FailedMigrationStopsStartUpBeforeTheReconciliation) {
  Database& db = open();
  ASSERT_TRUE(run(db.migrate()).has_value());
  add_sessions();
  // A migration recorded as not successful: the history is dirty.
  script(sql::Statement{
      .sqlite = "INSERT INTO wexo_schema_history (version, description, success, checksum, execution_time) "
                "VALUES (1000, 'interrupted', FALSE, X'00', -1)",
      .postgres = "INSERT INTO wexo_schema_history (version, description, success, checksum, execution_time) "
                  "VALUES (1000, 'interrupted', FALSE, '\\x00'::bytea, -1)"});
  database_.reset();

  auto [opened, line] = start_with_diagnostics();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), ApiError::Kind::Migration);
  EXPECT_EQ(opened.error().display(), "migration failed");
  EXPECT_TRUE(line.starts_with("wexo server startup failed during migrate: Migration(")) << line;
  EXPECT_NE(line.find("migration 1000"), std::string::npos) << line;

  open();
  static constexpr sql::Statement status =
      sql::Statement::both("SELECT status FROM agent_gateway_sessions WHERE gateway_id = 'a'");
  EXPECT_EQ(*run(fetch_one<std::string>(database_->pool(), status)), "connected");
}

TEST(SqliteDatabase, CreatesTheMissingFileAndEveryConnectionCarriesTheConnectionSettings) {
  const auto folder = std::filesystem::temp_directory_path() / ("wexo-db-" + Uuid::new_v4().to_simple_string());
  std::filesystem::create_directories(folder);
  boost::asio::io_context io;
  auto opened = run_on(
      io, Database::connect(sql::PoolRuntime{io.get_executor()}, "sqlite://" + (folder / "new.sqlite").string(), 10));
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  EXPECT_TRUE(std::filesystem::exists(folder / "new.sqlite"));
  Database db = std::move(opened).value();
  auto settings = run_on(io, [](Database db) -> sql::Awaitable<Result<std::vector<std::string>, sql::SqlError>> {
    std::vector<sql::PooledConnection> held;
    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
      auto connection = co_await db.pool().acquire();
      if (!connection) co_return unexpected(std::move(connection).error());
      held.push_back(std::move(connection).value());
    }
    for (auto& connection : held) {
      WEXO_CO_TRY(auto journal, co_await connection.fetch_one<std::string>("PRAGMA journal_mode"));
      WEXO_CO_TRY(auto keys, co_await connection.fetch_one<std::int64_t>("PRAGMA foreign_keys"));
      WEXO_CO_TRY(auto busy, co_await connection.fetch_one<std::int64_t>("PRAGMA busy_timeout"));
      WEXO_CO_TRY(auto sync, co_await connection.fetch_one<std::int64_t>("PRAGMA synchronous"));
      seen.push_back(
          fmt::format("journal_mode={} foreign_keys={} busy_timeout={} synchronous={}", journal, keys, busy, sync));
    }
    co_return seen;
  }(db));
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  ASSERT_EQ(settings->size(), 5u);
  for (const auto& line : *settings) EXPECT_EQ(line, "journal_mode=wal foreign_keys=1 busy_timeout=5000 synchronous=1");
  EXPECT_EQ(db.pool().status().open, 5u);
  db.close();
  wexo::testing::remove_tree(folder);
}

unsigned permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 01000;  // no such file
  return info.st_mode & 07777;
}

// The file holds key digests, encrypted provider secrets and traces: the Server's start creates it
// 0600, whatever the umask lets through, and tightens a file and side files an earlier run left open.
TEST(SqliteDatabase, TheFileAndItsSideFilesAreTheOwnersAlone) {
  wexo::testing::TempDir folder;
  const std::filesystem::path fresh = folder.path() / "fresh.sqlite";
  const std::filesystem::path old = folder.path() / "old.sqlite";
  // An earlier run's files, readable by everyone; a link among the side files is left alone.
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    std::ofstream(old.string() + suffix).flush();
    std::filesystem::permissions(old.string() + suffix, std::filesystem::perms(0644));
  }
  const mode_t umask_before = ::umask(022);
  boost::asio::io_context io;
  for (const std::filesystem::path& path : {fresh, old}) {
    SCOPED_TRACE(path.string());
    auto opened = run_on(io, open_server_database(sql::PoolRuntime{io.get_executor()}, "sqlite://" + path.string(), 2));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    // The migrations wrote: the log and its index are there.
    for (const std::string suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(permission_bits(path.string() + suffix), 0600u) << suffix;
    }
    opened->close();
  }
  ::umask(umask_before);

  // A link among the side files is not followed.
  std::ofstream(folder.path() / "elsewhere").flush();
  std::filesystem::permissions(folder.path() / "elsewhere", std::filesystem::perms(0644));
  std::filesystem::create_symlink(folder.path() / "elsewhere", fresh.string() + "-journal");
  ASSERT_TRUE(sql::make_sqlite_file_private(fresh.string(), false).has_value());
  EXPECT_EQ(permission_bits(folder.path() / "elsewhere"), 0644u);
}

INSTANTIATE_TEST_SUITE_P(BothDialects, DatabaseTest, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         [](const auto& info) { return info.param == sql::Dialect::sqlite ? "Sqlite" : "Postgres"; });

}  // namespace database_test
}  // namespace wexo::server::db
