// The App provider listing (GET /v1/apps/{slug}/providers, its handler with the admin key) of 50
// custom connections whose gateway has 200 recorded sessions, next to the same listing of 50
// registry connections in the same run, on SQLite and (when WEXO_TEST_PG_URL names a server) on
// PostgreSQL. Reports both times and their ratio (goal: at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "bench/bench_app_state.hpp"
#include "bench/bench_database.hpp"
#include "common/json/reader.hpp"
#include "common/time/timestamp.hpp"
#include "server/api/providers/provider_connection_routes.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/db/query.hpp"

namespace {

using namespace wexo;
using Clock = std::chrono::steady_clock;

// Used three ways that must agree: providers named in each session's metadata, connections stored
// per app, and rows a listing must return to count as good.
constexpr int kConnections = 50;
constexpr int kSessions = 200;

// Call open() once and go on only if it returned true; timed() dereferences state, which stays
// empty until open() has finished its last step.
struct ProviderListFixture : wexo::bench::BenchDatabase {
  std::optional<server::AppState> state;
  net::HttpHeaders admin = wexo::bench::bench_admin_headers();

  // Both apps are created with the gateway id that the session INSERT spells out, so the two
  // listings face the same session history and differ in their connections.
  bool add_app(const std::string& slug, const std::string& gateway) {
    server::db::NewProject project{.id = Uuid::new_v4(), .slug = slug, .name = "Bench app", .gateway_id = gateway};
    return run(database->create_project(std::move(project))).has_value();
  }

  bool open(sql::Dialect dialect) {
    if (!BenchDatabase::open(dialect, 8)) return false;
    if (!add_app("custom-app", "gw-bench") || !add_app("registry-app", "gw-bench")) return false;
    // Each session advertises every provider; only the newest is connected.
    std::string providers = "[";
    // The ids run from provider-0 to provider-49 and equal the source_key of the custom
    // connections stored below; changing one side alone breaks that match.
    for (int i = 0; i < kConnections; ++i) {
      if (i > 0) providers += ",";
      providers += R"({"id":"provider-)" + std::to_string(i) + R"(","type":"openai-compatible"})";
    }
    const Json metadata = json::read_json(R"({"providers":)" + providers + "]}").value();
    // $5 fills both connected_at and last_seen_at, so a session's two times are equal.
    static constexpr sql::Statement session = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at) VALUES ($1, 'gw-bench', $2, $3, '[]', $4, $5, $5)");
    for (int s = 0; s < kSessions; ++s) {
      const std::string status = s == kSessions - 1 ? "connected" : "disconnected";
      // Start times lie one second apart: session 0 gets 1700000000000 ms and session 199, the
      // connected one, gets 1700000199000 ms, the latest of all.
      if (!run(server::db::execute(database->pool(), session, Uuid::new_v4(), Uuid::new_v4(), status, metadata,
                                   from_unix_ms(1'700'000'000'000 + s * 1000)))) {
        return false;
      }
    }
    for (int i = 0; i < kConnections; ++i) {
      const std::string key = "provider-" + std::to_string(i);
      for (const char* kind : {"custom", "registry"}) {
        // The conversion to std::string makes this compare text; == on two const char* would
        // compare addresses.
        const bool custom = std::string(kind) == "custom";
        // A custom row is stored with type wexo-runtime and an empty base URL, while its
        // advertised entry says openai-compatible. The listing is expected to show the advertised
        // type, which timed() checks.
        server::db::NewProviderConnection connection{.provider_key = key,
                                                     .source_kind = kind,
                                                     .source_key = custom ? key : "openai-compatible",
                                                     .name = "Provider",
                                                     .provider_type = custom ? "wexo-runtime" : "openai-compatible",
                                                     .base_url = custom ? "" : "http://127.0.0.1:9/v1",
                                                     .encrypted_secret_json = "{}",
                                                     .status = "online"};
        if (!run(database->upsert_provider_connection(custom ? "custom-app" : "registry-app", std::move(connection)))) {
          return false;
        }
      }
    }
    state.emplace(wexo::bench::bench_app_state(*database));
    return true;
  }

  // The seconds one listing takes, or a negative value when it failed or listed the wrong rows.
  double timed(const std::string& slug, const char* expected_type) {
    const auto t0 = Clock::now();
    auto listed = run(server::api::list_project_providers(*state, admin, server::api::ProviderSlug{slug}));
    // The clock is read before the result is examined, so the checks below add nothing to the
    // figure.
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!listed || (*listed)["providers"].size() != kConnections) return -1;
    // The size check above guarantees that row 0 exists. For custom-app this fails if the listing
    // returns the stored wexo-runtime.
    if ((*listed)["providers"][0]["providerType"] != expected_type) return -1;
    return seconds;
  }
};

void custom_next_to_registry(benchmark::State& bench, sql::Dialect dialect) {
  ProviderListFixture fixture;
  if (!fixture.open(dialect)) {
    bench.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return;
  }
  double custom_seconds = 0;
  double registry_seconds = 0;
  for (auto _ : bench) {
    // Each iteration times one listing of either kind back to back, so a slow spell of the machine
    // or database tends to touch both sums.
    const double r = fixture.timed("registry-app", "openai-compatible");
    const double c = fixture.timed("custom-app", "openai-compatible");
    if (r < 0 || c < 0) {
      bench.SkipWithError("a listing failed or listed the wrong rows");
      // Returning here leaves the counters unset, so no averages come from a partly failed run.
      return;
    }
    registry_seconds += r;
    custom_seconds += c;
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["registry_ms"] = registry_seconds / n * 1e3;
  bench.counters["custom_ms"] = custom_seconds / n * 1e3;
  // The iteration count cancels out, so the sums are divided directly: 0.15 s custom over 0.10 s
  // registry in 50 iterations gives 3 ms, 2 ms and a ratio of 1.5.
  bench.counters["custom_ratio"] = custom_seconds / registry_seconds;
}

void BM_ProviderListSqlite(benchmark::State& s) { custom_next_to_registry(s, sql::Dialect::sqlite); }
void BM_ProviderListPostgres(benchmark::State& s) { custom_next_to_registry(s, sql::Dialect::postgres); }

}  // namespace

// The time the library prints covers a whole iteration, both listings together; the separate
// figures are in the counters.
BENCHMARK(BM_ProviderListSqlite)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_ProviderListPostgres)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
