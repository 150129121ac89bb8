// profile_detail_document of a profile with 200 versions of 3 capabilities each, next to a read of
// its 200 versions alone (Database::list_profile_versions), interleaved in one run, on SQLite and
// (when WEXO_TEST_PG_URL names a server) on PostgreSQL. Reports each one's p50 and mean and the
// document's cost as a multiple of the versions read (goal: at most 2).
//
// The document is the text a route answers with. It goes through one capability cache, as the
// Server's routes do, so every request after the first finds the versions' capabilities rendered; `cold_*` is the same document rendered with an
// empty cache each time (every capability read and rendered), for comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_database.hpp"
#include "bench/latency_stats.hpp"
#include "common/json/reader.hpp"
#include "server/api/profiles/profile_documents.hpp"
#include "server/api/profiles/version_capability_cache.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

namespace {

using namespace wexo;
using Clock = std::chrono::steady_clock;
using wexo::bench::mean;
using wexo::bench::percentile;

constexpr int kVersions = 200;

Json parsed(std::string_view text) { return json::read_json(text).value(); }

// One App with one profile of 200 versions, each with a chat, a tool and a speech capability whose
// documents are of a realistic size.
struct DetailFixture : wexo::bench::BenchDatabase {
  Uuid app = Uuid::new_v4();
  Uuid profile = Uuid::new_v4();

  bool open(sql::Dialect dialect) {
    if (!BenchDatabase::open(dialect, 4)) return false;
    static constexpr sql::Statement add_app = sql::Statement::both(
        "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, 'bench', 'Bench', 'gw', 'wexo_app_b')");
    if (!run(server::db::execute(database->pool(), add_app, app))) return false;
    if (!run(database->create_profile(profile, app, "support", "Support", std::nullopt))) return false;
    server::db::NewProfileVersion version;
    version.persona = parsed(R"({"files":{"SOUL.md":"You are a helpful support agent for the bench app."}})");
    version.runtime = parsed(R"({"generation":{"maxTokens":512,"temperature":0.3}})");
    version.presentation = parsed(R"({"title":"Support","tags":["help","billing"]})");
    version.source = parsed(R"({"type":"manual"})");
    const Json config = parsed(R"({"model":"gpt-4o-mini","temperature":0.2,"maxTokens":256})");
    const Json schema = parsed(R"({"type":"object","properties":{"query":{"type":"string"}}})");
    for (const char* kind : {"chat", "tool", "speech"}) {
      server::db::ProfileCapabilityDraft capability{.kind = kind,
                                                    .provider_type = "openai",
                                                    .provider_key = "main",
                                                    .resource_id = "gpt-4o-mini",
                                                    .config = config,
                                                    .input_schema = schema};
      version.capabilities.push_back(std::move(capability));
    }
    for (int i = 0; i < kVersions; ++i) {
      version.change_summary = "version " + std::to_string(i + 1);
      if (!run(database->create_profile_version(profile, version))) return false;
    }
    return true;
  }
};

void detail_next_to_versions(benchmark::State& state, sql::Dialect dialect) {
  DetailFixture fixture;
  if (!fixture.open(dialect)) {
    state.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return;
  }
  auto row = fixture.run(fixture.database->get_profile(fixture.profile));
  if (!row) {
    state.SkipWithError("profile unreadable");
    return;
  }
  server::api::VersionCapabilityCache cache;
  std::vector<double> document_us;
  std::vector<double> versions_us;
  std::vector<double> cold_us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto document = fixture.run(server::api::profile_detail_document(*fixture.database, *row, cache));
    auto t1 = Clock::now();
    auto versions = fixture.run(fixture.database->list_profile_versions(fixture.profile));
    auto t2 = Clock::now();
    server::api::VersionCapabilityCache empty;
    auto cold = fixture.run(server::api::profile_detail_document(*fixture.database, *row, empty));
    auto t3 = Clock::now();
    if (!document || !versions || !cold || *document != *cold || versions->size() != kVersions) {
      state.SkipWithError("a read failed");
      break;
    }
    benchmark::DoNotOptimize(document->size());
    benchmark::DoNotOptimize(versions->data());
    document_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    versions_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    cold_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
  }
  const double document_mean = mean(document_us);
  const double versions_mean = mean(versions_us);
  state.counters["document_mean_us"] = document_mean;
  state.counters["document_p50_us"] = percentile(document_us, 50);
  state.counters["versions_mean_us"] = versions_mean;
  state.counters["versions_p50_us"] = percentile(versions_us, 50);
  state.counters["ratio"] = versions_mean > 0 ? document_mean / versions_mean : 0;
  state.counters["cold_mean_us"] = mean(cold_us);
  state.counters["cold_ratio"] = versions_mean > 0 ? mean(cold_us) / versions_mean : 0;
}

void BM_ProfileDetailSqlite(benchmark::State& state) { detail_next_to_versions(state, sql::Dialect::sqlite); }
void BM_ProfileDetailPostgres(benchmark::State& state) { detail_next_to_versions(state, sql::Dialect::postgres); }

BENCHMARK(BM_ProfileDetailSqlite)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ProfileDetailPostgres)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
