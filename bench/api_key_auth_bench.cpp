// authenticate_project_request with 10,000 stored keys, next to the bare
// `SELECT id FROM api_keys WHERE key_hash = $1` on the same pool, alternating in one run, with 1 and
// 64 callers at once, on SQLite and (when WEXO_TEST_PG_URL names a server) on PostgreSQL. Every
// fourth key has a Selected scope of two profiles. Reports each one's lookups/s and the
// authentication's share of the bare lookup's rate (goal: at least 0.5).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_app_state.hpp"
#include "bench/bench_database.hpp"
#include "server/api/project_request_auth.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

namespace {

using namespace wexo;
using Clock = std::chrono::steady_clock;

// Also the modulus in `key_index`. The stride there, 7919, is prime and does not divide 10,000, so
// 10,000 successive n give 10,000 different indices. A key count that is a multiple of 7919 would
// break that.
constexpr int kKeys = 10'000;
// Divisible by both caller counts, 1 and 64: at 64, each coroutine does 20 lookups. `timed` drops
// the remainder of a count that does not divide, while the rate would still count the full 1280.
constexpr int kLookupsPerRound = 1280;
constexpr std::string_view kPepper = "bench-pepper";

struct KeyFixture : wexo::bench::BenchDatabase {
  // Runs parallel to `digests`: entry i of both belongs to the same key, so the two lookups for
  // one n reach the same row.
  std::vector<net::HttpHeaders> headers;      // "Bearer <key>" per key
  std::vector<crypto::Sha256Digest> digests;  // the stored digest per key
  // Filled at the end of `open`, since it is built from the opened database. As a member of the
  // derived struct it is destroyed before `~BenchDatabase` closes that database.
  std::optional<server::AppState> state;

  bool open(sql::Dialect dialect) {
    // The qualified name is needed because this `open` hides the base's. The pool gets 8
    // connections, so at 64 callers more bare selects are waiting than connections exist.
    if (!BenchDatabase::open(dialect, 8)) return false;
    const Uuid app = Uuid::new_v4();
    static constexpr sql::Statement add_app = sql::Statement::both(
        "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, 'bench', 'Bench', 'gw', 'wexo_app_b')");
    if (!run(server::db::execute(database->pool(), add_app, app))) return false;
    const Uuid p1 = Uuid::new_v4();
    const Uuid p2 = Uuid::new_v4();
    for (const Uuid& p : {p1, p2}) {
      if (!run(database->create_profile(p, app, "p-" + p.to_simple_string(), "Profile", std::nullopt))) return false;
    }
    for (int i = 0; i < kKeys; ++i) {
      const std::string text =
          std::string(kProjectApiKeyPrefix) + Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string();
      headers.push_back(net::HttpHeaders{{"authorization", "Bearer " + text}});
      // The plain key goes into the header only and its digest into the table. The pepper has to
      // equal the one given to `bench_app_state` below, or the digest computed from the header
      // would match no stored row.
      digests.push_back(server::auth::tagged_sha256(server::auth::kProjectApiKeyTag, kPepper, text));
    }
    // One transaction covers all 15,000 inserts: 10,000 keys and two scope rows for each of the
    // 2,500 selected ones. The lambda may capture locals by reference because `run` returns only
    // when the work is done.
    auto stored =
        run(database->transaction([&](sql::Transaction& tx) -> sql::Awaitable<Result<void, server::ApiError>> {
          static constexpr sql::Statement key = sql::Statement::both(
              "INSERT INTO api_keys (id, project_id, name, scope_mode, permissions, key_prefix, key_hash) "
              "VALUES ($1, $2, 'Bench key', $3, $4, 'wexo_pk_bench', $5)");
          static constexpr sql::Statement scope = sql::Statement::both(
              "INSERT INTO api_key_profile_scopes (api_key_id, project_id, profile_id) VALUES ($1, $2, $3)");
          for (int i = 0; i < kKeys; ++i) {
            const Uuid id = Uuid::new_v4();
            // Selects i = 0, 4, 8 and so on. The other three of each four get mode "all" and no
            // scope rows.
            const bool selected = i % 4 == 0;
            const std::string mode = selected ? "selected" : "all";
            WEXO_CO_CHECK(co_await server::db::execute(tx, key, id, app, mode, server::auth::kDefaultApiKeyPermissions,
                                                       digests[i]));
            if (!selected) continue;
            for (const Uuid* p : {&p1, &p2}) WEXO_CO_CHECK(co_await server::db::execute(tx, scope, id, app, *p));
          }
          co_return Result<void, server::ApiError>{};
        }));
    if (!stored) return false;
    state.emplace(wexo::bench::bench_app_state(*database, std::string(kPepper)));
    return true;
  }

  // Runs `lookup(n)` for n in [first, first + count) spread over `callers` coroutines at once; the
  // seconds taken, or a negative value when a lookup failed.
  template <class Lookup>
  double timed(int callers, std::uint64_t first, int count, Lookup lookup) {
    // Plain variables suffice for `running` and `failed`: the coroutines run on the thread that
    // drives `io` below. They hold references to these locals, so the function must not return
    // before `running` reaches zero.
    int running = callers;
    bool failed = false;
    const int each = count / callers;
    const auto t0 = Clock::now();
    for (int c = 0; c < callers; ++c) {
      // `c` is captured by value because the loop moves on before the coroutines run; a reference
      // would leave them all without their own share of the range.
      boost::asio::co_spawn(
          io,
          [&, c]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < each; ++i) {
              // Caller c takes the slice that begins at c * each: with each = 20, c = 3 and i = 5
              // it looks up first + 65. A failed lookup is only noted, so the remaining ones still
              // run.
              const bool ok = co_await lookup(first + static_cast<std::uint64_t>(c * each + i));
              failed = failed || !ok;
            }
            --running;
          },
          boost::asio::detached);
    }
    // An io_context that ran out of work stays stopped, and `run_one` then returns without running
    // anything, so the loop below would spin. The loop watches `running` rather than waiting for
    // an empty context, so other pending work on `io` does not prolong the measurement.
    io.restart();
    while (running > 0) io.run_one();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return failed ? -1 : seconds;
  }
};

// A spread of key indices that visits every key.
std::size_t key_index(std::uint64_t n) { return static_cast<std::size_t>((n * 7919) % kKeys); }

void authenticate_next_to_bare_select(benchmark::State& bench, sql::Dialect dialect) {
  const int callers = static_cast<int>(bench.range(0));
  // Built before the benchmark loop starts, so storing the keys is not part of the measured time.
  KeyFixture fixture;
  if (!fixture.open(dialect)) {
    bench.SkipWithError("database unavailable (PostgreSQL needs WEXO_TEST_PG_URL)");
    return;
  }
  static constexpr sql::Statement bare = sql::Statement::both("SELECT id FROM api_keys WHERE key_hash = $1");
  auto authenticate = [&](std::uint64_t n) -> boost::asio::awaitable<bool> {
    auto caller = co_await server::api::authenticate_project_request(*fixture.state, fixture.headers[key_index(n)]);
    // A result that is an operator counts as a failure: the round must measure the project key
    // path.
    co_return caller.has_value() && !caller->is_operator();
  };
  auto select = [&](std::uint64_t n) -> boost::asio::awaitable<bool> {
    auto id = co_await server::db::fetch_one<Uuid>(fixture.database->pool(), bare, fixture.digests[key_index(n)]);
    co_return id.has_value();
  };
  double auth_seconds = 0;
  double select_seconds = 0;
  std::uint64_t lookups = 0;
  std::uint64_t first = 0;
  // Both lookups get the same range of n, hence the same keys. Ten rounds make 12,800 lookups, so
  // the indices begin to repeat during the eighth round.
  for (auto _ : bench) {
    const double a = fixture.timed(callers, first, kLookupsPerRound, authenticate);
    const double s = fixture.timed(callers, first, kLookupsPerRound, select);
    if (a < 0 || s < 0) {
      bench.SkipWithError("a lookup failed");
      return;
    }
    auth_seconds += a;
    select_seconds += s;
    lookups += kLookupsPerRound;
    first += kLookupsPerRound;
  }
  // Rates come from the totals of all rounds, not from an average of per-round rates. The lookup
  // count cancels in the share: 2 s of authentication against 1.2 s of selects gives 0.6.
  const double auth_rate = static_cast<double>(lookups) / auth_seconds;
  const double select_rate = static_cast<double>(lookups) / select_seconds;
  bench.counters["auth_per_s"] = auth_rate;
  bench.counters["select_per_s"] = select_rate;
  bench.counters["auth_share"] = auth_rate / select_rate;
}

void BM_ApiKeyAuthSqlite(benchmark::State& state) { authenticate_next_to_bare_select(state, sql::Dialect::sqlite); }
void BM_ApiKeyAuthPostgres(benchmark::State& state) { authenticate_next_to_bare_select(state, sql::Dialect::postgres); }

// The fixed iteration count keeps the library from calling the function repeatedly to find one,
// which would store the 10,000 keys again each time. Real time is used because the work also waits
// on the database.
BENCHMARK(BM_ApiKeyAuthSqlite)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ApiKeyAuthPostgres)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
