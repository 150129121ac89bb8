// GET /{project_slug}/v1/models next to GET /{project_slug}/v1/agents for an App of 200 profiles,
// each with an active version holding one "openai-compatible" chat capability, interleaved in one
// run through the route handlers (admin key), on SQLite and (when WEXO_TEST_PG_URL names a server)
// on PostgreSQL. Reports each one's p50 and p99 and the models list's p50 as a multiple of the
// agents list's (goal: at most 2).
//
// Statements per request: the agents list reads the profiles once and each profile's version and
// capabilities (1 + 2 x 200); the models list does the same and then resolves every chat profile as
// an invocation would, in two statements for the whole App.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_app_state.hpp"
#include "bench/bench_database.hpp"
#include "bench/latency_stats.hpp"
#include "server/api/invocation/agents_list_route.hpp"
#include "server/api/invocation/model_lists.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

namespace {

using namespace wexo;
using Clock = std::chrono::steady_clock;
using wexo::bench::percentile;

constexpr int kProfiles = 200;

struct ListsFixture : wexo::bench::BenchDatabase {
  Uuid app = Uuid::new_v4();

  bool open(sql::Dialect dialect) {
    if (!BenchDatabase::open(dialect, 4)) return false;
    static constexpr sql::Statement add_app = sql::Statement::both(
        "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, 'demo', 'Demo', 'gw', 'wexo_app_b')");
    if (!run(server::db::execute(database->pool(), add_app, app))) return false;
    for (int i = 0; i < kProfiles; ++i) {
      const Uuid profile = Uuid::new_v4();
      const std::string slug = "profile-" + std::to_string(1000 + i);
      if (!run(database->create_profile(profile, app, slug, "Profile " + slug, std::nullopt))) return false;
      server::db::NewProfileVersion version;
      version.capabilities.push_back(server::db::ProfileCapabilityDraft{
          .kind = "chat", .provider_type = "openai-compatible", .provider_key = "main", .resource_id = "gpt"});
      if (!run(database->create_profile_version(profile, version))) return false;
    }
    return true;
  }
};

void models_next_to_agents(benchmark::State& state, sql::Dialect dialect) {
  ListsFixture fixture;
  if (!fixture.open(dialect)) {
    state.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return;
  }
  const server::AppState app_state = wexo::bench::bench_app_state(*fixture.database);
  const net::HttpHeaders headers = wexo::bench::bench_admin_headers();
  std::vector<double> models_us;
  std::vector<double> agents_us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto models = fixture.run(server::api::list_project_models(app_state, {std::string("demo")}, headers));
    auto t1 = Clock::now();
    auto agents = fixture.run(server::api::list_invocation_agents(app_state, {std::string("demo")}, headers));
    auto t2 = Clock::now();
    if (!models || !agents || (*models)["data"].size() != kProfiles || (*agents)["data"].size() != kProfiles) {
      state.SkipWithError("a list failed");
      break;
    }
    models_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    agents_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double models_p50 = percentile(models_us, 50);
  const double agents_p50 = percentile(agents_us, 50);
  state.counters["models_p50_us"] = models_p50;
  state.counters["models_p99_us"] = percentile(models_us, 99);
  state.counters["agents_p50_us"] = agents_p50;
  state.counters["agents_p99_us"] = percentile(agents_us, 99);
  state.counters["ratio_p50"] = agents_p50 > 0 ? models_p50 / agents_p50 : 0;
  state.counters["agents_statements"] = 1 + 2 * kProfiles;
  state.counters["models_statements"] = 1 + 2 * kProfiles + 2;
}

void BM_ModelsNextToAgentsSqlite(benchmark::State& state) { models_next_to_agents(state, sql::Dialect::sqlite); }
void BM_ModelsNextToAgentsPostgres(benchmark::State& state) { models_next_to_agents(state, sql::Dialect::postgres); }

BENCHMARK(BM_ModelsNextToAgentsSqlite)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ModelsNextToAgentsPostgres)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
