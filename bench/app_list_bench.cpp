// The App list (GET /v1/apps, its handler with the admin key) over 1,000 Apps of 3 bindings each on
// SQLite, next to a bare read of the same 1,000 App rows in the same run. Reports both times and the
// list's ratio to the bare read (goal: at most 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_app_state.hpp"
#include "bench/bench_database.hpp"
#include "server/api/app_routes.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"

namespace {

using namespace wexo;
using Clock = std::chrono::steady_clock;

// Both constants also serve as the expected sizes when the benchmark checks what was read.
constexpr int kApps = 1000;
constexpr int kBindingsPerApp = 3;

struct AppListFixture : wexo::bench::BenchDatabase {
  std::optional<server::AppState> state;
  net::HttpHeaders admin = wexo::bench::bench_admin_headers();

  bool open() {
    if (!BenchDatabase::open(sql::Dialect::sqlite, 4)) return false;
    for (int a = 0; a < kApps; ++a) {
      // Slugs run from bench-1000 to bench-1999, so they are distinct and of equal length.
      server::db::NewProject project{
          .id = Uuid::new_v4(), .slug = "bench-" + std::to_string(1000 + a), .name = "Bench app"};
      if (!run(database->create_project(std::move(project)))) return false;
    }
    // Reads the Apps back because their ids were moved away with each `NewProject`; the inserts
    // below need them.
    auto apps = run(database->list_projects());
    if (!apps) return false;
    // One transaction for 7,000 inserts: a profile, three bindings and three memberships for each
    // App. `apps` and the other locals stay valid by reference because `run` blocks until the
    // transaction ends.
    auto stored =
        run(database->transaction([&](sql::Transaction& tx) -> sql::Awaitable<Result<void, server::ApiError>> {
          static constexpr sql::Statement profile = sql::Statement::both(
              "INSERT INTO agent_profiles (id, project_id, slug, name) VALUES ($1, $2, 'agent', 'Agent')");
          static constexpr sql::Statement binding = sql::Statement::both(
              "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id) VALUES ($1, $2, 'openclaw', "
              "'gw-bench', $3)");
          static constexpr sql::Statement member =
              sql::Statement::both("INSERT INTO project_bindings (project_id, binding_id) VALUES ($1, $2)");
          // The order follows the ids: a binding names its profile, and a membership names its
          // binding, so each row is stored before another refers to it.
          for (const server::db::ProjectRecord& app : *apps) {
            const Uuid profile_id = Uuid::new_v4();
            WEXO_CO_CHECK(co_await server::db::execute(tx, profile, profile_id, app.id));
            for (int b = 0; b < kBindingsPerApp; ++b) {
              const Uuid binding_id = Uuid::new_v4();
              const std::string agent = "agent-" + std::to_string(b);
              WEXO_CO_CHECK(co_await server::db::execute(tx, binding, binding_id, profile_id, agent));
              WEXO_CO_CHECK(co_await server::db::execute(tx, member, app.id, binding_id));
            }
          }
          co_return Result<void, server::ApiError>{};
        }));
    if (!stored) return false;
    state.emplace(wexo::bench::bench_app_state(*database));
    return true;
  }
};

void BM_AppListNextToBareRead(benchmark::State& bench) {
  AppListFixture fixture;
  if (!fixture.open()) {
    bench.SkipWithError("database unavailable");
    return;
  }
  // The column macro is a string literal joined to its neighbours at compile time. It has to list
  // the columns `ProjectRow` is read from.
  static constexpr sql::Statement bare =
      sql::Statement::both("SELECT " WEXO_PROJECT_COLUMNS " FROM projects ORDER BY created_at ASC");
  double bare_seconds = 0;
  double list_seconds = 0;
  for (auto _ : bench) {
    // Three clock readings bound two adjacent spans: t0 to t1 is the bare read, t1 to t2 the
    // handler. Alternating them in each iteration exposes both to the same changes in machine
    // load.
    const auto t0 = Clock::now();
    auto rows = fixture.run(server::db::fetch_all<server::db::ProjectRow>(fixture.database->pool(), bare));
    const auto t1 = Clock::now();
    auto listed = fixture.run(server::api::list_apps(*fixture.state, fixture.admin));
    const auto t2 = Clock::now();
    // The order of the tests matters: the results are checked before they are dereferenced, and
    // the App count before element 0 is used. Only the first App's bindings are counted. This
    // check lies outside both spans, so it does not enter the counters.
    if (!rows || rows->size() != kApps || !listed || (*listed)["apps"].size() != kApps ||
        (*listed)["apps"][0]["bindingIds"].size() != kBindingsPerApp) {
      bench.SkipWithError("a read failed or read the wrong rows");
      return;
    }
    bare_seconds += std::chrono::duration<double>(t1 - t0).count();
    list_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  // The times are averages per iteration, in milliseconds, while the ratio uses the totals. Over
  // 20 iterations, 0.1 s of bare reads and 0.24 s of lists give 5 ms, 12 ms and a ratio of 2.4.
  const double n = static_cast<double>(bench.iterations());
  bench.counters["bare_ms"] = bare_seconds / n * 1e3;
  bench.counters["list_ms"] = list_seconds / n * 1e3;
  bench.counters["list_ratio"] = list_seconds / bare_seconds;
}

// With the iteration count fixed at 20, the library needs no trial calls, each of which would
// build the 1,000 Apps anew.
BENCHMARK(BM_AppListNextToBareRead)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
