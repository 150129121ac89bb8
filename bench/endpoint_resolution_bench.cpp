// Database::resolve_endpoint over 10,000 endpoints in 100 Apps, next to a primary-key read of one
// endpoint (Database::get_endpoint) on the same pool, interleaved in one run, on SQLite and (when
// WEXO_TEST_PG_URL names a server) on PostgreSQL. One call in flight at a time. The model texts cycle
// through every kind of match (endpoint slug, endpoint id, profile slug, agent id) and Apps. Reports
// p50 and p99 of both and the ratio of the p50s (goal: at most 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_database.hpp"
#include "bench/latency_stats.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/query.hpp"

namespace {

using namespace wexo;
using Clock = std::chrono::steady_clock;
using wexo::bench::percentile;

constexpr int kApps = 100;
constexpr int kProfilesPerApp = 20;
constexpr int kEndpointsPerApp = 100;

struct Lookup {
  Uuid app;
  std::string model;
  Uuid endpoint;
};

// 100 Apps, each with 20 profiles and 100 endpoints (five per profile), each endpoint on a binding of
// its own listed for its App. Slugs and agent ids are distinct across Apps: a text that many Apps'
// profiles or bindings share costs one index probe per App's row that has it, up to the size of the
// App's binding list.
struct ResolutionFixture : wexo::bench::BenchDatabase {
  std::vector<Lookup> lookups;

  bool open(sql::Dialect dialect) {
    if (!BenchDatabase::open(dialect, 4)) return false;
    auto filled = run(database->transaction([this](sql::Transaction& tx)
                                                -> sql::Awaitable<Result<bool, server::ApiError>> {
      static constexpr sql::Statement add_app = sql::Statement::both(
          "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, $2, 'Bench', 'gw', $3)");
      static constexpr sql::Statement add_profile = sql::Statement::both(
          "INSERT INTO agent_profiles (id, project_id, slug, name) VALUES ($1, $2, $3, 'Profile')");
      static constexpr sql::Statement add_binding = sql::Statement::both(
          "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id) "
          "VALUES ($1, $2, 'openclaw', 'gw', $3)");
      static constexpr sql::Statement add_member =
          sql::Statement::both("INSERT INTO project_bindings (project_id, binding_id) VALUES ($1, $2)");
      static constexpr sql::Statement add_endpoint = sql::Statement::both(
          "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id) VALUES ($1, $2, 'Endpoint', $3, $4)");
      for (int a = 0; a < kApps; ++a) {
        const Uuid app = Uuid::new_v4();
        const std::string tag = std::to_string(a);
        WEXO_CO_CHECK(co_await server::db::execute(tx, add_app, app, "app-" + tag, "wexo_app_bench_" + tag));
        std::vector<Uuid> profiles;
        for (int p = 0; p < kProfilesPerApp; ++p) {
          profiles.push_back(Uuid::new_v4());
          WEXO_CO_CHECK(co_await server::db::execute(tx, add_profile, profiles.back(), app,
                                                     "profile-" + tag + "-" + std::to_string(p)));
        }
        for (int e = 0; e < kEndpointsPerApp; ++e) {
          const Uuid binding = Uuid::new_v4();
          const Uuid endpoint = Uuid::new_v4();
          const Uuid& profile = profiles[static_cast<std::size_t>(e % kProfilesPerApp)];
          const std::string name = tag + "-" + std::to_string(e);
          WEXO_CO_CHECK(co_await server::db::execute(tx, add_binding, binding, profile, "agent-" + name));
          WEXO_CO_CHECK(co_await server::db::execute(tx, add_member, app, binding));
          WEXO_CO_CHECK(co_await server::db::execute(tx, add_endpoint, endpoint, "endpoint-" + name, profile, binding));
          switch (e % 4) {
            case 0: lookups.push_back({app, "endpoint-" + name, endpoint}); break;
            case 1: lookups.push_back({app, endpoint.to_string(), endpoint}); break;
            case 2:
              lookups.push_back({app, "profile-" + tag + "-" + std::to_string(e % kProfilesPerApp), endpoint});
              break;
            default: lookups.push_back({app, "agent-" + name, endpoint}); break;
          }
        }
      }
      co_return true;
    }));
    if (!filled) return false;
    // Interleave the Apps and the kinds of match.
    std::vector<Lookup> mixed;
    for (int e = 0; e < kEndpointsPerApp; ++e) {
      for (int a = 0; a < kApps; ++a)
        mixed.push_back(lookups[static_cast<std::size_t>(a) * kEndpointsPerApp + static_cast<std::size_t>(e)]);
    }
    lookups = std::move(mixed);
    return run(server::db::execute(database->pool(), sql::Statement::both("ANALYZE"))).has_value();
  }
};

void resolve_next_to_key_read(benchmark::State& state, sql::Dialect dialect) {
  ResolutionFixture fixture;
  if (!fixture.open(dialect)) {
    state.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return;
  }
  std::vector<double> resolve_us;
  std::vector<double> read_us;
  std::size_t n = 0;
  for (auto _ : state) {
    const Lookup& lookup = fixture.lookups[n++ % fixture.lookups.size()];
    auto t0 = Clock::now();
    auto target = fixture.run(fixture.database->resolve_endpoint(lookup.app, lookup.model));
    auto t1 = Clock::now();
    auto row = fixture.run(fixture.database->get_endpoint(lookup.endpoint));
    auto t2 = Clock::now();
    if (!target || !row) {
      state.SkipWithError("a statement failed");
      break;
    }
    benchmark::DoNotOptimize(target->endpoint_id);
    benchmark::DoNotOptimize(row->id);
    resolve_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    read_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double resolve_p50 = percentile(resolve_us, 50);
  const double read_p50 = percentile(read_us, 50);
  state.counters["resolve_p50_us"] = resolve_p50;
  state.counters["resolve_p99_us"] = percentile(resolve_us, 99);
  state.counters["key_read_p50_us"] = read_p50;
  state.counters["key_read_p99_us"] = percentile(read_us, 99);
  state.counters["p50_ratio"] = read_p50 > 0 ? resolve_p50 / read_p50 : 0;
}

void BM_EndpointResolutionSqlite(benchmark::State& state) { resolve_next_to_key_read(state, sql::Dialect::sqlite); }
void BM_EndpointResolutionPostgres(benchmark::State& state) { resolve_next_to_key_read(state, sql::Dialect::postgres); }

BENCHMARK(BM_EndpointResolutionSqlite)->Unit(benchmark::kMicrosecond)->Iterations(10000);
BENCHMARK(BM_EndpointResolutionPostgres)->Unit(benchmark::kMicrosecond)->Iterations(10000);

}  // namespace
