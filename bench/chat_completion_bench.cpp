// POST /{project_slug}/v1/chat/completions and the unscoped POST /v1/chat/completions under an
// open-loop load: requests are sent at a fixed rate whatever the answers do, and each latency runs
// from the request's scheduled send time (so a stalled server shows as latency, not as a lower rate).
// The same run measures the mock OpenAI-compatible server called directly and the built
// `wexo --server-only` in front of it (profile "helper" of App "demo", an "openai-compatible"
// capability on a connection to the mock, a project key, which the unscoped route resolves to its
// own App), on SQLite and, when WEXO_TEST_PG_URL is set, on PostgreSQL.
//
// Counters (microseconds): direct_p50/p99, server_p50/p99 and added_p50/p99 (the App's route minus
// direct), unscoped_p50/p99 and unscoped_added_p50/p99 (the unscoped route minus direct); failures
// counts answers other than 200. Target at 1,000 requests/s on SQLite: added latency under 500 at
// p50 and under 2000 at p99 on both routes. WEXO_BENCH_RATE (requests per second, default 1000) and
// WEXO_BENCH_SECONDS (default 10, after a 2-second warm-up) change the load.
//
// WEXO_BENCH_BASELINE_WEXO names another `wexo` program (an earlier build kept aside) measured the
// same way in the same run, before this build's: its counters carry the prefix `base_`.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench/latency_stats.hpp"
#include "common/net/http_client.hpp"
#include "common/token_prefixes.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/api/invocation/chat_setup.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/running_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_io.hpp"

namespace {

using namespace wexo;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr const char* kPepper = "chat-bench-pepper-0123456789";
constexpr const char* kProviderSecret = "chat-bench-provider-secret-0123";
constexpr const char* kServerBody = R"({"model":"helper","messages":[{"role":"user","content":"Hello"}]})";
constexpr const char* kDirectBody = R"({"model":"gpt-test","messages":[{"role":"user","content":"Hello"}]})";

double env_number(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::atof(text);
}

struct LoadResult {
  std::vector<double> latencies_us;
  std::size_t failures = 0;
};

// What the sends of one run share; the run ends when `pending` reaches zero.
struct LoadRun {
  std::mutex mutex;
  LoadResult result;
  std::atomic<std::size_t> pending{0};
  std::promise<void> done;

  void finish_one() {
    if (pending.fetch_sub(1) == 1) done.set_value();
  }
};

// Coroutines take everything by value: no closure has to outlive them.
asio::awaitable<void> send_one(net::HttpClient client, net::HttpClientRequest request, Clock::time_point scheduled,
                               std::shared_ptr<LoadRun> run) {
  auto sending = client.send(std::move(request));
  auto answer = co_await std::move(sending);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - scheduled).count();
  {
    std::lock_guard lock(run->mutex);
    if (answer && answer->status == 200) {
      run->result.latencies_us.push_back(us);
    } else {
      ++run->result.failures;
    }
  }
  run->finish_one();
}

asio::awaitable<void> generate(net::HttpClient client, net::HttpClientRequest request, double rate, std::size_t count,
                               std::shared_ptr<LoadRun> run) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const auto scheduled = start + period * static_cast<long>(i);
    timer.expires_at(scheduled);
    co_await timer.async_wait(asio::use_awaitable);
    asio::co_spawn(executor, send_one(client, request, scheduled, run), asio::detached);
  }
  run->finish_one();
}

// Sends `count` requests at `rate` per second from `io`; each latency is measured from the request's
// scheduled time. Returns when every answer is in.
LoadResult open_loop(wexo::testing::TestIo& io, const net::HttpClient& client, const net::HttpClientRequest& request,
                     double rate, std::size_t count) {
  auto run = std::make_shared<LoadRun>();
  run->pending = count + 1;  // the generator counts too
  run->result.latencies_us.reserve(count);
  auto finished = run->done.get_future();
  asio::co_spawn(io.executor(), generate(client, request, rate, count, run), asio::detached);
  finished.wait();
  std::lock_guard lock(run->mutex);
  return std::move(run->result);
}

// The built `wexo --server-only` in front of the mock, on one dialect, in a fresh HOME on a loopback
// port; the App, its connection, profile and key are written through a database handle of this
// process on the same store before the first request.
struct ServerUnderLoad {
  ServerUnderLoad(const std::string& binary, std::optional<std::string> database_url, const std::string& mock_url) {
    port = wexo::testing::free_loopback_port();
    home.env().set("NO_COLOR", "1");
    home.env().set("WEXO_ADMIN_KEY", "chat-bench-admin-key-0123456789");
    home.env().set("WEXO_API_KEY_PEPPER", kPepper);
    home.env().set("WEXO_PROVIDER_SECRET_KEY", kProviderSecret);
    home.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "chat-bench-bootstrap-token-0123");
    home.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", "http://127.0.0.1:9/authorize");
    home.env().set("WEXO_DEPLOYMENT_ID", "dep_chat_bench");
    std::filesystem::create_directories(home.wexo());
    std::ofstream(home.wexo() / "config.toml", std::ios::binary)
        << "[server]\naddress = \"http://127.0.0.1:" << port << "\"\n"
        << (database_url ? "database_url = \"" + *database_url + "\"\n" : std::string());
    program.emplace(binary, std::vector<std::string>{"--server-only"});
    if (!program->wait_for_out("wexo server listening addr=")) {
      throw std::runtime_error("wexo did not start: " + program->out() + program->err());
    }
    const std::string url = database_url.value_or("sqlite://" + (home.wexo() / "wexo.sqlite").string());
    auto database = io.run(server::db::Database::connect(sql::PoolRuntime{.executor = io.executor()}, url, 1));
    if (!database) throw std::runtime_error("database: " + database.error().debug());
    db.emplace(std::move(database).value());
    seed(mock_url);
  }
  ~ServerUnderLoad() {
    if (db) db->close();
    if (program) {
      program->signal(SIGTERM);
      (void)program->wait();
    }
  }

  void seed(const std::string& mock_url) {
    server::db::NewProject project{.id = Uuid::new_v4(), .owner_user_id = std::nullopt, .slug = "demo", .name = "Demo"};
    auto created = io.run(db->create_project(std::move(project)));
    if (!created) throw std::runtime_error("project: " + created.error().debug());
    wexo::testing::add_provider_connection(io, *db, "demo", "mock", "openai-compatible", mock_url + "/v1",
                                           kProviderSecret);
    wexo::testing::add_chat_profile(io, *db, created->id);
    const Uuid id = Uuid::new_v4();
    key = std::string(kProjectApiKeyPrefix) + id.to_simple_string() + Uuid::new_v4().to_simple_string();
    server::db::NewApiKey stored{.id = id,
                                 .project_id = created->id,
                                 .name = "bench",
                                 .agent_scope = server::auth::ApiKeyScopeAll{},
                                 .permissions = server::auth::kDefaultApiKeyPermissions,
                                 .key_prefix = key.substr(0, 18),
                                 .key_hash =
                                     server::auth::tagged_sha256(server::auth::kProjectApiKeyTag, kPepper, key)};
    auto made = io.run(db->create_api_key(std::move(stored)));
    if (!made) throw std::runtime_error("key: " + made.error().debug());
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/demo/v1/chat/completions"; }
  std::string unscoped_url() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions"; }

  wexo::testing::TempHome home;
  std::uint16_t port = 0;
  std::optional<wexo::testing::RunningProcess> program;
  wexo::testing::TestIo io;
  std::optional<server::db::Database> db;
  std::string key;
};

struct RouteRuns {
  LoadResult scoped;
  LoadResult unscoped;
};

// Starts `binary` on a store of its own of the dialect and measures both routes through it.
RouteRuns measure_server(const std::string& binary, sql::Dialect dialect, const std::string& mock_url,
                         wexo::testing::TestIo& client_io, const net::HttpClient& client, double rate, std::size_t warm,
                         std::size_t measured) {
  std::optional<wexo::testing::ScratchPostgresDatabase> scratch;
  std::optional<std::string> database_url;  // none: the program's own SQLite file
  if (dialect == sql::Dialect::postgres) {
    scratch.emplace(*wexo::testing::postgres_url());
    database_url = scratch->url();
  }
  ServerUnderLoad server_under_load(binary, database_url, mock_url);
  net::HttpClientRequest through =
      net::HttpClientRequest::json("POST", server_under_load.url(), std::string(kServerBody));
  through.headers.set("authorization", "Bearer " + server_under_load.key);
  net::HttpClientRequest unscoped =
      net::HttpClientRequest::json("POST", server_under_load.unscoped_url(), std::string(kServerBody));
  unscoped.headers.set("authorization", "Bearer " + server_under_load.key);
  RouteRuns runs;
  open_loop(client_io, client, through, rate, warm);
  runs.scoped = open_loop(client_io, client, through, rate, measured);
  open_loop(client_io, client, unscoped, rate, warm);
  runs.unscoped = open_loop(client_io, client, unscoped, rate, measured);
  return runs;
}

void report(benchmark::State& state, const std::string& prefix, RouteRuns& runs, double direct_p50, double direct_p99) {
  const double server_p50 = bench::percentile(runs.scoped.latencies_us, 50);
  const double server_p99 = bench::percentile(runs.scoped.latencies_us, 99);
  const double unscoped_p50 = bench::percentile(runs.unscoped.latencies_us, 50);
  const double unscoped_p99 = bench::percentile(runs.unscoped.latencies_us, 99);
  state.counters[prefix + "server_p50_us"] = server_p50;
  state.counters[prefix + "server_p99_us"] = server_p99;
  state.counters[prefix + "added_p50_us"] = server_p50 - direct_p50;
  state.counters[prefix + "added_p99_us"] = server_p99 - direct_p99;
  state.counters[prefix + "unscoped_p50_us"] = unscoped_p50;
  state.counters[prefix + "unscoped_p99_us"] = unscoped_p99;
  state.counters[prefix + "unscoped_added_p50_us"] = unscoped_p50 - direct_p50;
  state.counters[prefix + "unscoped_added_p99_us"] = unscoped_p99 - direct_p99;
  state.counters[prefix + "failures"] = static_cast<double>(runs.scoped.failures + runs.unscoped.failures);
}

void BM_ChatCompletionAddedLatency(benchmark::State& state, sql::Dialect dialect) {
  const double rate = env_number("WEXO_BENCH_RATE", 1000);
  const double seconds = env_number("WEXO_BENCH_SECONDS", 10);
  const char* baseline = std::getenv("WEXO_BENCH_BASELINE_WEXO");
  if (dialect == sql::Dialect::postgres && !wexo::testing::postgres_url()) {
    state.SkipWithError("WEXO_TEST_PG_URL is not set");
    return;
  }
  wexo::testing::TestIo mock_io;
  wexo::testing::MockOpenAiServer mock(mock_io.executor());
  wexo::testing::TestIo client_io;
  net::HttpClientOptions options;
  options.max_idle_per_origin = 4096;
  const net::HttpClient client(client_io.executor(), options);
  net::HttpClientRequest direct =
      net::HttpClientRequest::json("POST", mock.base_url() + "/v1/chat/completions", std::string(kDirectBody));

  const auto warm = static_cast<std::size_t>(rate * 2);
  const auto measured = static_cast<std::size_t>(rate * seconds);
  for (auto _ : state) {
    open_loop(client_io, client, direct, rate, warm);
    LoadResult direct_run = open_loop(client_io, client, direct, rate, measured);
    const double direct_p50 = bench::percentile(direct_run.latencies_us, 50);
    const double direct_p99 = bench::percentile(direct_run.latencies_us, 99);
    state.counters["rate"] = rate;
    state.counters["direct_p50_us"] = direct_p50;
    state.counters["direct_p99_us"] = direct_p99;
    state.counters["direct_failures"] = static_cast<double>(direct_run.failures);
    if (baseline != nullptr && *baseline != '\0') {
      RouteRuns base = measure_server(baseline, dialect, mock.base_url(), client_io, client, rate, warm, measured);
      report(state, "base_", base, direct_p50, direct_p99);
    }
    RouteRuns runs =
        measure_server(WEXO_BINARY_PATH, dialect, mock.base_url(), client_io, client, rate, warm, measured);
    report(state, "", runs, direct_p50, direct_p99);
  }
}

BENCHMARK_CAPTURE(BM_ChatCompletionAddedLatency, sqlite, sql::Dialect::sqlite)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ChatCompletionAddedLatency, postgres, sql::Dialect::postgres)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// POST /{project_slug}/v1/embeddings under the same open-loop load, beside the mock's own
// /v1/embeddings: profile "embedder" of App "demo", an "openai-compatible" embedding capability on
// the same connection to the mock. Counters as for chat (direct_*, server_*, added_*, failures), with
// the same targets: added latency under 500 at p50 and under 2000 at p99 at 1,000 requests/s on SQLite.
constexpr const char* kEmbeddingsServerBody = R"({"model":"embedder","input":"Hello"})";
constexpr const char* kEmbeddingsDirectBody = R"({"model":"text-embed","input":"Hello"})";

void BM_EmbeddingsAddedLatency(benchmark::State& state, sql::Dialect dialect) {
  const double rate = env_number("WEXO_BENCH_RATE", 1000);
  const double seconds = env_number("WEXO_BENCH_SECONDS", 10);
  std::optional<wexo::testing::ScratchPostgresDatabase> scratch;
  std::optional<std::string> database_url;  // none: the program's own SQLite file
  if (dialect == sql::Dialect::postgres) {
    const auto server_url = wexo::testing::postgres_url();
    if (!server_url) {
      state.SkipWithError("WEXO_TEST_PG_URL is not set");
      return;
    }
    scratch.emplace(*server_url);
    database_url = scratch->url();
  }
  wexo::testing::TestIo mock_io;
  wexo::testing::MockOpenAiServer mock(mock_io.executor());
  ServerUnderLoad server_under_load(WEXO_BINARY_PATH, database_url, mock.base_url());
  auto project = server_under_load.io.run(server_under_load.db->get_project_by_slug("demo"));
  if (!project) {
    state.SkipWithError("the App was not stored");
    return;
  }
  wexo::testing::ChatProfileSpec embedder;
  embedder.slug = "embedder";
  embedder.name = "Embedder";
  embedder.kind = "embedding";
  embedder.resource_id = "text-embed";
  wexo::testing::add_chat_profile(server_under_load.io, *server_under_load.db, project->id, embedder);

  wexo::testing::TestIo client_io;
  net::HttpClientOptions options;
  options.max_idle_per_origin = 4096;
  const net::HttpClient client(client_io.executor(), options);
  net::HttpClientRequest direct =
      net::HttpClientRequest::json("POST", mock.base_url() + "/v1/embeddings", std::string(kEmbeddingsDirectBody));
  net::HttpClientRequest through = net::HttpClientRequest::json(
      "POST", "http://127.0.0.1:" + std::to_string(server_under_load.port) + "/demo/v1/embeddings",
      std::string(kEmbeddingsServerBody));
  through.headers.set("authorization", "Bearer " + server_under_load.key);

  const auto warm = static_cast<std::size_t>(rate * 2);
  const auto measured = static_cast<std::size_t>(rate * seconds);
  for (auto _ : state) {
    open_loop(client_io, client, direct, rate, warm);
    LoadResult direct_run = open_loop(client_io, client, direct, rate, measured);
    open_loop(client_io, client, through, rate, warm);
    LoadResult server_run = open_loop(client_io, client, through, rate, measured);

    const double direct_p50 = bench::percentile(direct_run.latencies_us, 50);
    const double direct_p99 = bench::percentile(direct_run.latencies_us, 99);
    const double server_p50 = bench::percentile(server_run.latencies_us, 50);
    const double server_p99 = bench::percentile(server_run.latencies_us, 99);
    state.counters["rate"] = rate;
    state.counters["direct_p50_us"] = direct_p50;
    state.counters["direct_p99_us"] = direct_p99;
    state.counters["server_p50_us"] = server_p50;
    state.counters["server_p99_us"] = server_p99;
    state.counters["added_p50_us"] = server_p50 - direct_p50;
    state.counters["added_p99_us"] = server_p99 - direct_p99;
    state.counters["failures"] = static_cast<double>(direct_run.failures + server_run.failures);
  }
}

BENCHMARK_CAPTURE(BM_EmbeddingsAddedLatency, sqlite, sql::Dialect::sqlite)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_EmbeddingsAddedLatency, postgres, sql::Dialect::postgres)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
