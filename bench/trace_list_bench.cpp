// Trace list pages out of 100,000 traces, on SQLite and (when WEXO_TEST_PG_URL names a server) on
// PostgreSQL:
//   Page500           one page of 500 through Database::list_endpoint_traces
//   BareFirstPage     the first page of 100 (101 rows fetched) through the bare query
//   HandlerFirstPage  the same page through GET /v1/traces's handler, with 200 gateway sessions to
//                     index and the page written as JSON; target at most 1.5x BareFirstPage (p50)
//   BareDeepPage      the page after a cursor 90,000 rows deep; target at most 2x BareFirstPage
// Each runs in repetitions; compare the medians of one run.
#include <benchmark/benchmark.h>

#include "bench/bench_app_state.hpp"
#include "bench/bench_database.hpp"
#include "server/api/trace_routes.hpp"
#include "server/db/query.hpp"
#include "server/db/trace_rows.hpp"

namespace {

using namespace wexo;

// Times reads of trace list pages from a database seeded with a fixed history. list_pages seeds a
// database for each call, while compare_pages takes one per dialect from shared_fixture, so its
// bare, handler and deep pages read the same rows. Seeding and the cursor lookup happen before the
// timed loops, and a database that cannot be opened marks the benchmark as skipped. The trace
// count is repeated as a literal in both seeding statements and cursor_after computes with it, so
// they must agree.
constexpr int kTraces = 100000;
// Traces name gateways gw-0 to gw-249 and sessions exist for gw-0 to gw-199, so one trace in five
// names a gateway with no session.
constexpr int kSessions = 200;
constexpr int kDeepRows = 90000;

// A migrated database holding one App, 100,000 traces a millisecond apart and 200 gateway sessions.
struct TraceFixture : wexo::bench::BenchDatabase {
  Uuid app = Uuid::new_v4();

  bool open(sql::Dialect dialect) {
    if (!BenchDatabase::open(dialect, 2)) return false;
    static constexpr sql::Statement add_app = sql::Statement::both(
        "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, 'bench', 'Bench', 'gw', 'wexo_app_b')");
    // The dialects need separate texts, but both give trace i the time 2024-01-01 plus i ms: i =
    // 1500 lands at 00:00:01.500 and the last at 00:01:40.000. cursor_after relies on this spacing
    // to find a trace by its rank.
    static constexpr sql::Statement add_traces{
        .sqlite =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO endpoint_traces (id, request_id, project_id, operation, status, request, created_at) "
            "SELECT randomblob(16), randomblob(16), $1, 'chat.completions', 'completed', "
            "'{\"gatewayId\":\"gw-' || (i % 250) || '\"}', "
            "strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || (i / 1000.0) || ' seconds') FROM n",
        .postgres =
            "INSERT INTO endpoint_traces (id, request_id, project_id, operation, status, request, created_at) "
            "SELECT gen_random_uuid(), gen_random_uuid(), $1, 'chat.completions', 'completed', "
            "jsonb_build_object('gatewayId', 'gw-' || (i % 250)), "
            "TIMESTAMPTZ '2024-01-01 00:00:00Z' + i * INTERVAL '1 millisecond' "
            "FROM generate_series(1, 100000) AS i"};
    static constexpr sql::Statement add_session = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, metadata) "
        "VALUES ($1, $2, $3, 'connected', $4)");
    if (!run(server::db::execute(database->pool(), add_app, app))) return false;
    if (!run(server::db::execute(database->pool(), add_traces, app))) return false;
    for (int i = 0; i < kSessions; ++i) {
      Json metadata = Json::object();
      metadata["name"] = "Gateway " + std::to_string(i);
      metadata["version"] = "1.0.0";
      const std::string gateway = "gw-" + std::to_string(i);
      if (!run(server::db::execute(database->pool(), add_session, Uuid::new_v4(), gateway, Uuid::new_v4(), metadata))) {
        return false;
      }
    }
    return true;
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
  // One row more than the page of 500. The loop demands exactly this many, so a short read ends
  // the run instead of being timed.
  filter.limit = 501;
  for (auto _ : state) {
    auto page = wexo::testing::run_on(fixture.io, fixture.database->list_endpoint_traces(filter));
    if (!page || page->size() != 501) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("page read failed");
      break;
    }
    benchmark::DoNotOptimize(page->back().id);
  }
  state.counters["traces"] = kTraces;
}

enum class PageKind { bare_first, handler_first, bare_deep };

// One fixture per dialect for the page comparisons, so that all three read the same data.
TraceFixture* shared_fixture(sql::Dialect dialect) {
  // Static, so the data outlives a call: the library may call a benchmark function several times
  // to settle its iteration count, and again for each repetition, and seeding 100,000 traces every
  // time would be slow.
  static std::unique_ptr<TraceFixture> fixtures[2];
  auto& slot = fixtures[dialect == sql::Dialect::sqlite ? 0 : 1];
  if (!slot) {
    slot = std::make_unique<TraceFixture>();
    // After a failed open the slot stays filled but has no database, so later calls return null at
    // once and do not try to seed again.
    if (!slot->open(dialect)) slot->database.reset();
  }
  return slot->database ? slot.get() : nullptr;
}

// The cursor after the first `rows` traces of the list (newest first).
std::optional<server::db::TraceCursor> cursor_after(TraceFixture& fixture, int rows) {
  server::db::EndpointTraceFilter filter;
  filter.limit = 1;
  // Trace i (1-based, oldest first) was made at 2024-01-01 plus i ms; rank `rows` is i = kTraces + 1 - rows.
  filter.from = from_unix_ms(1704067200000 + (kTraces + 1 - rows));
  // Traces are a millisecond apart, so a window of one millisecond picks out a single trace. For
  // rows = 90,000, i is 10,001 and the window starts at 00:00:10.001.
  filter.to = *filter.from + std::chrono::milliseconds(1);
  auto found = wexo::testing::run_on(fixture.io, fixture.database->list_endpoint_traces(filter));
  if (!found || found->size() != 1) return std::nullopt;
  return server::db::TraceCursor{found->front().created_at, found->front().id};
}

void compare_pages(benchmark::State& state, sql::Dialect dialect, PageKind kind) {
  TraceFixture* fixture = shared_fixture(dialect);
  if (fixture == nullptr) {
    state.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return;
  }
  server::db::EndpointTraceFilter filter;
  // No project is named here, unlike in list_pages; the fixture holds one App, so the rows come
  // from the same set either way.
  filter.limit = 101;
  if (kind == PageKind::bare_deep) {
    // Leaves 10,000 older traces behind the cursor, enough to fill the 101 rows the loop checks
    // for.
    filter.before = cursor_after(*fixture, kDeepRows);
    if (!filter.before) {
      state.SkipWithError("cursor lookup failed");
      return;
    }
  }
  // Built ahead of the loop so that the handler's figure does not include setting up its state and
  // headers.
  const server::AppState app_state = wexo::bench::bench_app_state(*fixture->database);
  const net::HttpHeaders headers = wexo::bench::bench_admin_headers();
  for (auto _ : state) {
    if (kind == PageKind::handler_first) {
      auto page = wexo::testing::run_on(
          fixture->io, server::api::list_all_traces(app_state, headers, server::api::TraceListParams{}));
      if (!page || page->status != 200) {
        state.SkipWithError("handler page failed");
        break;
      }
      benchmark::DoNotOptimize(page->body.size());
    } else {
      auto page = wexo::testing::run_on(fixture->io, fixture->database->list_endpoint_traces(filter));
      if (!page || page->size() != 101) {
        state.SkipWithError("page read failed");
        break;
      }
      benchmark::DoNotOptimize(page->back().id);
    }
  }
}

void BM_TraceListPageSqlite(benchmark::State& state) { list_pages(state, sql::Dialect::sqlite); }
void BM_TraceListPagePostgres(benchmark::State& state) { list_pages(state, sql::Dialect::postgres); }

void BM_TraceListBareFirstPageSqlite(benchmark::State& s) {
  compare_pages(s, sql::Dialect::sqlite, PageKind::bare_first);
}
void BM_TraceListHandlerFirstPageSqlite(benchmark::State& s) {
  compare_pages(s, sql::Dialect::sqlite, PageKind::handler_first);
}
void BM_TraceListBareDeepPageSqlite(benchmark::State& s) {
  compare_pages(s, sql::Dialect::sqlite, PageKind::bare_deep);
}
void BM_TraceListBareFirstPagePostgres(benchmark::State& s) {
  compare_pages(s, sql::Dialect::postgres, PageKind::bare_first);
}
void BM_TraceListHandlerFirstPagePostgres(benchmark::State& s) {
  compare_pages(s, sql::Dialect::postgres, PageKind::handler_first);
}
void BM_TraceListBareDeepPagePostgres(benchmark::State& s) {
  compare_pages(s, sql::Dialect::postgres, PageKind::bare_deep);
}

// The fixed count spares list_pages the trial calls that would each seed another database.
BENCHMARK(BM_TraceListPageSqlite)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TraceListPagePostgres)->Unit(benchmark::kMillisecond)->Iterations(20);
// With no fixed count the library makes trial calls, which the shared fixture keeps cheap after
// the first. Five repetitions reduced to aggregates give the median to compare.
BENCHMARK(BM_TraceListBareFirstPageSqlite)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TraceListHandlerFirstPageSqlite)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TraceListBareDeepPageSqlite)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
// The PostgreSQL benchmarks are registered whether or not a server is named; if the database
// cannot be opened they report as skipped.
BENCHMARK(BM_TraceListBareFirstPagePostgres)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TraceListHandlerFirstPagePostgres)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TraceListBareDeepPagePostgres)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
