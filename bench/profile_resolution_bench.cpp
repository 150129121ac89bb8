// Database::resolve_invocation_profile over a two-version rollout, next to a single-row primary-key
// SELECT (Database::get_profile) on the same pool, interleaved in one run, on SQLite and (when
// WEXO_TEST_PG_URL names a server) on PostgreSQL. One call in flight at a time: requests/s is one over
// the mean latency. Reports each one's requests/s, p50 and p99, and the resolution's share of the
// SELECT's rate (goal: at least 0.25; a resolution runs three statements).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_database.hpp"
#include "bench/latency_stats.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

namespace {

using namespace wexo;
using Clock = std::chrono::steady_clock;
using wexo::bench::mean;
using wexo::bench::percentile;

// A migrated database with one App, one profile, two versions with a chat capability each and a
// 5000/5000 rollout over them.
struct ResolutionFixture : wexo::bench::BenchDatabase {
  Uuid app = Uuid::new_v4();
  Uuid profile = Uuid::new_v4();

  bool open(sql::Dialect dialect) {
    if (!BenchDatabase::open(dialect, 4)) return false;
    static constexpr sql::Statement add_app = sql::Statement::both(
        "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, 'bench', 'Bench', 'gw', 'wexo_app_b')");
    if (!run(server::db::execute(database->pool(), add_app, app))) return false;
    if (!run(database->create_profile(profile, app, "support", "Support", std::nullopt))) return false;
    server::db::NewProfileVersion version;
    server::db::ProfileCapabilityDraft chat;
    chat.kind = "chat";
    chat.provider_type = "openai";
    chat.provider_key = "main";
    version.capabilities = {chat};
    std::vector<server::db::ProfileRolloutAllocation> allocations;
    for (int i = 0; i < 2; ++i) {
      auto made = run(database->create_profile_version(profile, version));
      if (!made) return false;
      allocations.push_back({made->id, 5000});
    }
    return run(database->set_profile_rollout(profile, allocations)).has_value();
  }
};

void resolve_next_to_select(benchmark::State& state, sql::Dialect dialect) {
  ResolutionFixture fixture;
  if (!fixture.open(dialect)) {
    state.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return;
  }
  const std::string selector = "support";
  const std::string kind = "chat";
  std::vector<std::string> callers;
  for (int i = 0; i < 64; ++i) callers.push_back("caller-" + std::to_string(i));
  std::vector<double> resolve_us;
  std::vector<double> select_us;
  std::size_t n = 0;
  for (auto _ : state) {
    const std::optional<std::string> caller = callers[n++ % callers.size()];
    auto t0 = Clock::now();
    auto resolved =
        fixture.run(fixture.database->resolve_invocation_profile(fixture.app, selector, std::nullopt, kind, caller));
    auto t1 = Clock::now();
    auto row = fixture.run(fixture.database->get_profile(fixture.profile));
    auto t2 = Clock::now();
    if (!resolved || !row) {
      state.SkipWithError("a statement failed");
      break;
    }
    benchmark::DoNotOptimize(resolved->capability_id);
    benchmark::DoNotOptimize(row->id);
    resolve_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    select_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double resolve_rate = 1e6 / mean(resolve_us);
  const double select_rate = 1e6 / mean(select_us);
  state.counters["resolve_rps"] = resolve_rate;
  state.counters["resolve_p50_us"] = percentile(resolve_us, 50);
  state.counters["resolve_p99_us"] = percentile(resolve_us, 99);
  state.counters["select_rps"] = select_rate;
  state.counters["select_p50_us"] = percentile(select_us, 50);
  state.counters["select_p99_us"] = percentile(select_us, 99);
  state.counters["resolve_share"] = select_rate > 0 ? resolve_rate / select_rate : 0;
}

void BM_ProfileResolutionSqlite(benchmark::State& state) { resolve_next_to_select(state, sql::Dialect::sqlite); }
void BM_ProfileResolutionPostgres(benchmark::State& state) { resolve_next_to_select(state, sql::Dialect::postgres); }

BENCHMARK(BM_ProfileResolutionSqlite)->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_ProfileResolutionPostgres)->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace
