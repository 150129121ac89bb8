// Point-select latency through the SQL layer's pools next to the same select made directly with
// sqlite3 / libpq in the same run. The PostgreSQL pair runs when WEXO_TEST_PG_URL names a server.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/sql/pg_pool.hpp"
#include "common/sql/sqlite_pool.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/run_async.hpp"

namespace {

using namespace wexo;
// Times one primary-key lookup four ways: with direct sqlite3 and libpq calls, and through the
// pool for each database. The first use of sqlite_file() or pg_url() builds the table, ahead of
// the timed loops, and later benchmarks share it. Both pool benchmarks hand their own connect step
// to pool_point_select, which runs the loop. The row count is also written as 1000 in both CREATE
// scripts, so the three must change together, or keys past the end would find no row.
constexpr int kRows = 1000;

// One SQLite file with `items(id INTEGER PRIMARY KEY, name TEXT)`, removed at exit.
const std::string& sqlite_file() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() / ("wexo-sql-bench-" + std::to_string(::getpid()) + ".sqlite");
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    // WAL mode is stored in the file, so the connections opened later by the raw and pool
    // benchmarks use it too. The recursive query counts i from 1 to 1000, giving rows such as (7,
    // 'item-7').
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                 "INSERT INTO items SELECT i, 'item-' || i FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::atexit([] {
      std::filesystem::remove(sqlite_file());
      std::filesystem::remove(sqlite_file() + "-wal");
      std::filesystem::remove(sqlite_file() + "-shm");
    });
    return p.string();
  }();
  return path;
}

void BM_SqliteRawPointSelect(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(sqlite_file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM items WHERE id = ?1", -1, &select, nullptr);
  std::int64_t key = 0;
  for (auto _ : state) {
    // Keys go round the table: key 0 asks for id 1, key 999 for id 1000, and key 1000 for id 1
    // again.
    sqlite3_bind_int64(select, 1, key++ % kRows + 1);
    if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("no row");
    std::string name(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    benchmark::DoNotOptimize(name);
    // The column text belongs to the statement and is lost on reset, so it was copied into `name`
    // first. Without the reset the next bind would be refused.
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteRawPointSelect)->MinTime(0.3);

// The same select through the pool: acquire, the blocking-pool hop, decode, give back.
template <typename OpenPool>
void pool_point_select(benchmark::State& state, OpenPool open_pool) {
  boost::asio::io_context io;
  auto opened = wexo::testing::run_on(io, open_pool(sql::PoolRuntime{io.get_executor()}));
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  std::shared_ptr<sql::Pool> pool = std::move(opened).value();
  // One coroutine holds the whole timed loop, so run_on is paid for once and not per select. Each
  // select is awaited before the next begins, so one is in flight at a time whatever the pool's
  // size.
  wexo::testing::run_on(io, [](benchmark::State& state, sql::Pool& pool) -> sql::Awaitable<int> {
    std::int64_t key = 0;
    for (auto _ : state) {
      auto name = co_await pool.fetch_one<std::string>("SELECT name FROM items WHERE id = $1", key++ % kRows + 1);
      if (!name) state.SkipWithError(name.error().message.c_str());
      benchmark::DoNotOptimize(name);
    }
    co_return 0;
  }(state, *pool));
  pool->close();
}

void BM_SqlitePoolPointSelect(benchmark::State& state) {
  pool_point_select(state,
                    [](sql::PoolRuntime runtime) -> sql::Awaitable<Result<std::shared_ptr<sql::Pool>, sql::SqlError>> {
                      auto pool = co_await sql::SqlitePool::connect(runtime, "sqlite://" + sqlite_file(),
                                                                    sql::PoolSettings{.max_connections = 5});
                      if (!pool) co_return unexpected(std::move(pool).error());
                      co_return std::shared_ptr<sql::Pool>(std::move(pool).value());
                    });
}
BENCHMARK(BM_SqlitePoolPointSelect)->MinTime(0.3);

// PostgreSQL: a scratch database on the test server with the same table.
std::unique_ptr<wexo::testing::ScratchPostgresDatabase>& pg_scratch() {
  static std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch;
  return scratch;
}

const std::string& pg_url() {
  static const std::string url = [] {
    pg_scratch() = std::make_unique<wexo::testing::ScratchPostgresDatabase>(std::getenv("WEXO_TEST_PG_URL"));
    PGconn* conn = PQconnectdb(pg_scratch()->url().c_str());
    PQclear(PQexec(conn,
                   "CREATE TABLE items (id BIGINT PRIMARY KEY, name TEXT NOT NULL);"
                   "INSERT INTO items SELECT i, 'item-' || i FROM generate_series(1, 1000) AS i;"));
    PQfinish(conn);
    // The pointer in pg_scratch() was constructed by the call above, before this handler was
    // registered, so it is destroyed after the handler has run and can still be reset here.
    std::atexit([] { pg_scratch().reset(); });
    return pg_scratch()->url();
  }();
  return url;
}

void BM_PgRawPointSelect(benchmark::State& state) {
  PGconn* conn = PQconnectdb(pg_url().c_str());
  // Preparing once leaves only the execution in the loop. No parameter types are passed, so the
  // cast in the SQL tells the server that $1 is a bigint.
  PQclear(PQprepare(conn, "point", "SELECT name FROM items WHERE id = $1::bigint", 1, nullptr));
  std::int64_t key = 0;
  for (auto _ : state) {
    const std::string text = std::to_string(key++ % kRows + 1);
    const char* values[] = {text.c_str()};
    PGresult* result = PQexecPrepared(conn, "point", 1, values, nullptr, nullptr, 0);
    if (PQntuples(result) != 1) state.SkipWithError("no row");
    std::string name(PQgetvalue(result, 0, 0));
    benchmark::DoNotOptimize(name);
    PQclear(result);
  }
  PQfinish(conn);
}

void BM_PgPoolPointSelect(benchmark::State& state) {
  pool_point_select(
      state, [](sql::PoolRuntime runtime) -> sql::Awaitable<Result<std::shared_ptr<sql::Pool>, sql::SqlError>> {
        auto pool = co_await sql::PgPool::connect(runtime, pg_url(), sql::PoolSettings{.max_connections = 10});
        if (!pool) co_return unexpected(std::move(pool).error());
        co_return std::shared_ptr<sql::Pool>(std::move(pool).value());
      });
}

// Runs during static initialisation, before main. An unset or empty variable registers neither
// benchmark, and that is what keeps pg_url() from handing a null name to the scratch database.
const bool pg_registered = [] {
  const char* url = std::getenv("WEXO_TEST_PG_URL");
  if (url == nullptr || *url == '\0') return false;
  benchmark::RegisterBenchmark("BM_PgRawPointSelect", BM_PgRawPointSelect)->MinTime(0.3);
  benchmark::RegisterBenchmark("BM_PgPoolPointSelect", BM_PgPoolPointSelect)->MinTime(0.3);
  return true;
}();

}  // namespace
