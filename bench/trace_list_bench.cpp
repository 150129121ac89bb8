// One page of 500 traces out of 100,000 through Database::list_endpoint_traces, on SQLite and (when
// WEXO_TEST_PG_URL names a server) on PostgreSQL. Reports the time per page.
#include <benchmark/benchmark.h>

#include "bench/bench_database.hpp"
#include "server/db/query.hpp"
#include "server/db/trace_rows.hpp"

namespace {

using namespace wexo;
using server::db::Database;

constexpr int kTraces = 100000;

// A migrated database holding one App and 100,000 traces, a millisecond apart.
struct TraceFixture : wexo::bench::BenchDatabase {
  Uuid app = Uuid::new_v4();

  bool open(sql::Dialect dialect) {
    if (!BenchDatabase::open(dialect, 2)) return false;
    static constexpr sql::Statement add_app = sql::Statement::both(
        "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, 'bench', 'Bench', 'gw', 'wexo_app_b')");
    static constexpr sql::Statement add_traces{
        .sqlite = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                  "INSERT INTO endpoint_traces (id, request_id, project_id, operation, status, request, created_at) "
                  "SELECT randomblob(16), randomblob(16), $1, 'chat.completions', 'completed', '{\"n\":1}', "
                  "strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || (i / 1000.0) || ' seconds') FROM n",
        .postgres = "INSERT INTO endpoint_traces (id, request_id, project_id, operation, status, request, created_at) "
                    "SELECT gen_random_uuid(), gen_random_uuid(), $1, 'chat.completions', 'completed', '{\"n\":1}', "
                    "TIMESTAMPTZ '2024-01-01 00:00:00Z' + i * INTERVAL '1 millisecond' "
                    "FROM generate_series(1, 100000) AS i"};
    if (!run(server::db::execute(database->pool(), add_app, app))) return false;
    return run(server::db::execute(database->pool(), add_traces, app)).has_value();
  }
};

void list_pages(benchmark::State& state, sql::Dialect dialect) {
  TraceFixture fixture;
  if (!fixture.open(dialect)) {
    state.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return;
  }
  server::db::EndpointTraceFilter filter;
  filter.project_id = fixture.app;
  filter.limit = 501;
  for (auto _ : state) {
    auto page = wexo::testing::run_on(fixture.io, fixture.database->list_endpoint_traces(filter));
    if (!page || page->size() != 501) {
      state.SkipWithError("page read failed");
      break;
    }
    benchmark::DoNotOptimize(page->back().id);
  }
  state.counters["traces"] = kTraces;
}

void BM_TraceListPageSqlite(benchmark::State& state) { list_pages(state, sql::Dialect::sqlite); }
void BM_TraceListPagePostgres(benchmark::State& state) { list_pages(state, sql::Dialect::postgres); }

BENCHMARK(BM_TraceListPageSqlite)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TraceListPagePostgres)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
