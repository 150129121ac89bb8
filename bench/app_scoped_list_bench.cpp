// The App binding and endpoint lists (GET /v1/apps/{slug}/bindings and /endpoints, their handlers
// with the admin key) for an App of 100 rows in an installation of 10,000, next to the global lists
// (GET /v1/bindings and /v1/endpoints) in the same run, on SQLite and (when WEXO_TEST_PG_URL names a
// server) on PostgreSQL. Reports each list's time and the App list's share of the global one
// (goal: at most 0.2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_app_state.hpp"
#include "bench/bench_database.hpp"
#include "server/api/binding_routes.hpp"
#include "server/api/endpoint_routes.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"

namespace {

using namespace wexo;
using Clock = std::chrono::steady_clock;

// 100 Apps of 100 rows give the 10,000 rows the global list must return; an App list returns 1% of
// them.
constexpr int kApps = 100;
constexpr int kRowsPerApp = 100;

struct ListFixture : wexo::bench::BenchDatabase {
  std::optional<server::AppState> state;
  net::HttpHeaders admin = wexo::bench::bench_admin_headers();
  // Slugs in order of creation, one per App, for the benchmark to walk through.
  std::vector<std::string> slugs;

  bool open(sql::Dialect dialect) {
    if (!BenchDatabase::open(dialect, 8)) return false;
    std::vector<Uuid> profiles;
    for (int a = 0; a < kApps; ++a) {
      std::string slug = "bench-" + std::to_string(1000 + a);
      // `slug` is copied here because it is still needed afterwards; it is moved into `slugs` only
      // once the App and its profile are stored.
      server::db::NewProject project{.id = Uuid::new_v4(), .slug = slug, .name = "Bench app"};
      auto made = run(database->create_project(std::move(project)));
      if (!made) return false;
      const Uuid profile = Uuid::new_v4();
      if (!run(database->create_profile(profile, made->id, "agent", "Agent", std::nullopt))) return false;
      // `profiles[a]` and `slugs[a]` describe the same App. Both grow only after its inserts
      // succeeded, so the indices stay in step.
      profiles.push_back(profile);
      slugs.push_back(std::move(slug));
    }
    // Rows of all Apps interleave in time, as an installation's do.
    auto stored = run(database->transaction([&](sql::Transaction& tx)
                                                -> sql::Awaitable<Result<void, server::ApiError>> {
      static constexpr sql::Statement binding = sql::Statement::both(
          "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id) VALUES ($1, $2, 'openclaw', "
          "'gw-bench', $3)");
      static constexpr sql::Statement endpoint = sql::Statement::both(
          "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id) VALUES ($1, $2, 'Bench endpoint', $3, "
          "$4)");
      // With rows outside and Apps inside, one App's bindings lie 100 inserts apart: App 0 gets
      // the 1st, 101st, 201st and so on. Swapping the loops would store each App's rows side by
      // side and make its list unusually easy to read.
      for (int row = 0; row < kRowsPerApp; ++row) {
        for (int a = 0; a < kApps; ++a) {
          // Kept in a local because the endpoint inserted below refers to this binding, which
          // therefore goes in first.
          const Uuid binding_id = Uuid::new_v4();
          const std::string agent = "agent-" + std::to_string(row);
          WEXO_CO_CHECK(co_await server::db::execute(tx, binding, binding_id, profiles[a], agent));
          // The dash between the numbers keeps slugs distinct across Apps: App 1 row 12 gives
          // e-1-12, App 11 row 2 gives e-11-2. Agent names need no App number here; they repeat
          // from one App to the next.
          const std::string slug = "e-" + std::to_string(a) + "-" + std::to_string(row);
          WEXO_CO_CHECK(co_await server::db::execute(tx, endpoint, Uuid::new_v4(), slug, profiles[a], binding_id));
        }
      }
      co_return Result<void, server::ApiError>{};
    }));
    if (!stored) return false;
    state.emplace(wexo::bench::bench_app_state(*database));
    return true;
  }

  // The seconds one list takes, or a negative value when it failed or listed the wrong count.
  double timed(asio::awaitable<Result<Json, server::ApiError>> listing, const char* key, std::size_t rows) {
    // An asio awaitable does not start until it is awaited, so a coroutine created in the argument
    // list has done none of its work yet, and the clock covers the whole of it.
    const auto t0 = Clock::now();
    auto listed = run(std::move(listing));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The count is checked after the time is taken. A wrong count is treated like an error, since
    // a list that returned too few rows would look fast.
    if (!listed || (*listed)[key].size() != rows) return -1;
    return seconds;
  }
};

// Shared by the four benchmarks: `endpoints` picks the pair of handlers and the JSON key that
// holds their rows. Each iteration times the global list and then one App's list, on the same
// store.
void app_list_next_to_global_list(benchmark::State& bench, sql::Dialect dialect, bool endpoints) {
  ListFixture fixture;
  if (!fixture.open(dialect)) {
    bench.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return;
  }
  const server::AppState& state = *fixture.state;
  const char* key = endpoints ? "endpoints" : "bindings";
  double global_seconds = 0;
  double app_seconds = 0;
  std::size_t round = 0;
  for (auto _ : bench) {
    // Only the chosen handler is called; the other branch creates no coroutine.
    const double g = fixture.timed(endpoints ? server::api::list_all_endpoints(state, fixture.admin)
                                             : server::api::list_all_bindings(state, fixture.admin),
                                   key, kApps * kRowsPerApp);
    // Each iteration takes the next App, so 50 iterations read 50 different ones; the modulo wraps
    // round if there are ever more iterations than Apps.
    std::string slug = fixture.slugs[round++ % fixture.slugs.size()];
    const double a = fixture.timed(
        endpoints ? server::api::list_app_endpoints(state, fixture.admin, server::api::EndpointAppSlug{slug})
                  : server::api::list_app_bindings(state, fixture.admin, server::api::BindingAppSlug{slug}),
        key, kRowsPerApp);
    // Negative values must not reach the sums. Returning here also leaves the counters unset, so a
    // failed run reports no figures.
    if (g < 0 || a < 0) {
      bench.SkipWithError("a list failed or listed the wrong rows");
      return;
    }
    global_seconds += g;
    app_seconds += a;
  }
  // The times are averages per iteration; the share divides the totals, so the iteration count
  // cancels. A global list of 40 ms and an App list of 4 ms give 0.1.
  const double n = static_cast<double>(bench.iterations());
  bench.counters["global_ms"] = global_seconds / n * 1e3;
  bench.counters["app_ms"] = app_seconds / n * 1e3;
  bench.counters["app_share"] = app_seconds / global_seconds;
}

void BM_AppBindingsSqlite(benchmark::State& s) { app_list_next_to_global_list(s, sql::Dialect::sqlite, false); }
void BM_AppEndpointsSqlite(benchmark::State& s) { app_list_next_to_global_list(s, sql::Dialect::sqlite, true); }
void BM_AppBindingsPostgres(benchmark::State& s) { app_list_next_to_global_list(s, sql::Dialect::postgres, false); }
void BM_AppEndpointsPostgres(benchmark::State& s) { app_list_next_to_global_list(s, sql::Dialect::postgres, true); }

}  // namespace

// The fixed count of 50 avoids trial calls, each of which would fill a new database. Real time
// includes the waiting for the PostgreSQL server, which CPU time of this process would miss.
BENCHMARK(BM_AppBindingsSqlite)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_AppEndpointsSqlite)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_AppBindingsPostgres)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_AppEndpointsPostgres)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
