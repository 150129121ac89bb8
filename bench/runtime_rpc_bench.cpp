// What the Server's JSON-RPC proxy adds to a call of a runtime extension, measured against direct
// calls to the same extension in the same run. The extension is a zero-latency HTTP server on
// 127.0.0.1 answering every POST with the same JSON-RPC result; the Server is the real router over a
// migrated database (SQLite, or PostgreSQL when WEXO_TEST_PG_URL is set) on a loopback listener:
//
// - direct: a pooled HttpClient posts the request to the extension's /v1/rpc;
// - proxied: the same client posts it to the Server's /demo/v1/rpc with a project API key (key
//   lookup, App and binding resolution, trace and span written and completed, the extension called).
//
// Arguments: dialect (0 SQLite, 1 PostgreSQL) and concurrent callers (1 or 64). Each iteration runs
// a round of direct calls, then a round of proxied calls; the reported time is the proxied round's.
// Counters, in microseconds and calls per second: direct_p50_us, direct_p99_us, proxied_p50_us,
// proxied_p99_us, added_p50_us, added_p99_us, direct_per_s, proxied_per_s.
// Target: at 1 concurrent caller on SQLite, added_p50_us at most 1000.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "bench/latency_stats.hpp"
#include "common/net/http_client.hpp"
#include "common/net/http_server.hpp"
#include "gateway/runtime_extension/runtime_extension.hpp"
#include "server/auth/token_digest.hpp"
#include "server/build_router.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/release_rows.hpp"
#include "server/router/service.hpp"
#include "server/state/app_state.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/test_io.hpp"

namespace {

namespace asio = boost::asio;
using namespace wexo;
using Clock = std::chrono::steady_clock;

constexpr const char* kRequest = R"({"id":1,"jsonrpc":"2.0","method":"ping","params":{"echo":"hello"}})";
constexpr const char* kReply = R"({"id":1,"jsonrpc":"2.0","result":{"echo":"hello"}})";
constexpr const char* kPepper = "runtime-rpc-bench-pepper";
constexpr const char* kApiKey = "wexo_proj_runtime_rpc_bench_key_0123456789abcdef";

asio::awaitable<net::HttpResponse> answer_rpc(net::HttpRequest) {
  co_return net::HttpResponse::json(200, std::string(kReply));
}

// Serves `handler` on 127.0.0.1 on `io` until destroyed.
class Listener {
 public:
  Listener(wexo::testing::TestIo& io, net::HttpHandler handler) {
    auto bound = net::HttpServer::bind(io.executor(), net::SocketAddress{"127.0.0.1", 0}, std::move(handler));
    if (!bound) throw std::runtime_error("bind: " + bound.error().message);
    server_.emplace(std::move(bound).value());
    asio::co_spawn(io.executor(), server_->serve(), [this](std::exception_ptr, auto) { served_.set_value(); });
  }
  ~Listener() {
    server_->shutdown();
    served_.get_future().wait();
  }
  std::string url(std::string_view path) const {
    return "http://" + server_->local_address().to_string() + std::string(path);
  }

 private:
  std::optional<net::HttpServer> server_;
  std::promise<void> served_;
};

// The Server side: a migrated database with App "demo" bound to the extension (release "r1") and a
// project API key with runtime access, and the router serving it.
class ProxyServer {
 public:
  ProxyServer(wexo::testing::TestIo& io, sql::Dialect dialect, const std::string& extension_url) {
    std::string url;
    if (dialect == sql::Dialect::postgres) {
      scratch_.emplace(std::getenv("WEXO_TEST_PG_URL"));
      url = scratch_->url();
    } else {
      folder_ = std::filesystem::temp_directory_path() / ("wexo-rpc-bench-" + Uuid::new_v4().to_simple_string());
      std::filesystem::create_directories(folder_);
      url = "sqlite://" + (folder_ / "server.sqlite").string();
    }
    auto opened = io.run(server::db::Database::connect(sql::PoolRuntime{.executor = io.executor()}, url, 16));
    if (!opened) throw std::runtime_error("database: " + opened.error().debug());
    database_.emplace(std::move(opened).value());
    if (!io.run(database_->migrate())) throw std::runtime_error("migrate failed");

    auto project =
        io.run(database_->create_project(server::db::NewProject{.id = Uuid::new_v4(), .slug = "demo", .name = "Demo"}));
    if (!project) throw std::runtime_error("project: " + project.error().debug());
    auto bound =
        io.run(database_->upsert_project_runtime_extension(project->id, "bench.runtime", true, "r1", Json::object()));
    if (!bound) throw std::runtime_error("binding: " + bound.error().debug());
    server::db::NewApiKey key;
    key.id = Uuid::new_v4();
    key.project_id = project->id;
    key.name = "bench";
    key.agent_scope = server::auth::ApiKeyScopeAll{};
    key.permissions.runtime = server::auth::EndpointPermission::access;
    key.key_prefix = std::string(kApiKey).substr(0, 18);
    key.key_hash = server::auth::tagged_sha256(server::auth::kProjectApiKeyTag, kPepper, kApiKey);
    auto stored = io.run(database_->create_api_key(std::move(key)));
    if (!stored) throw std::runtime_error("key: " + stored.error().debug());

    server::ServerConfig config;
    config.api_key_pepper = kPepper;
    gateway::RuntimeExtensionManifest manifest{
        1, "bench.runtime", "Bench runtime", "wexo.runtime-extension/1", {"runtime.rpc"}, {"ping"}};
    auto extension =
        gateway::RuntimeExtension::from_config(std::move(manifest), extension_url, "bench-extension-credential-0123");
    if (!extension) throw std::runtime_error("extension: " + extension.error());
    config.runtime_extensions.push_back(std::move(extension).value());
    auto state = server::AppState::from_parts(std::move(config), *database_, server::auth::DeploymentAuthority{});
    auto router = std::make_shared<const server::router::Router>(server::build_router(std::move(state)));
    listener_.emplace(io, server::router::router_service(std::move(router)));
  }
  ~ProxyServer() {
    listener_.reset();
    database_->close();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  std::string url() const { return listener_->url("/demo/v1/rpc"); }

 private:
  std::optional<wexo::testing::ScratchPostgresDatabase> scratch_;
  std::filesystem::path folder_;
  std::optional<server::db::Database> database_;
  std::optional<Listener> listener_;
};

struct Round {
  std::vector<double> latencies_us;
  double seconds = 0;
  bool failed = false;
};

asio::awaitable<void> caller(const net::HttpClient& client, std::string url, const net::HttpHeaders& headers, int calls,
                             std::vector<double>& latencies_us, std::atomic<bool>& failed) {
  for (int i = 0; i < calls; ++i) {
    net::HttpClientRequest request = net::HttpClientRequest::json("POST", url, std::string(kRequest));
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    const auto before = Clock::now();
    auto sending = client.send(std::move(request));
    auto response = co_await std::move(sending);
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    if (!response || response->status != 200 || response->body != kReply) failed = true;
  }
}

Round run_round(wexo::testing::TestIo& io, const net::HttpClient& client, const std::string& url,
                const net::HttpHeaders& headers, int callers, int calls) {
  std::vector<std::vector<double>> each(static_cast<std::size_t>(callers));
  std::atomic<bool> failed{false};
  std::vector<std::future<void>> done;
  const auto start = Clock::now();
  for (auto& samples : each) done.push_back(io.spawn(caller(client, url, headers, calls, samples, failed)));
  for (auto& d : done) d.get();
  Round round;
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  round.failed = failed.load();
  for (auto& part : each) round.latencies_us.insert(round.latencies_us.end(), part.begin(), part.end());
  return round;
}

void BM_RuntimeRpcProxyAgainstDirect(benchmark::State& state) {
  const auto dialect = state.range(0) == 0 ? sql::Dialect::sqlite : sql::Dialect::postgres;
  const int callers = static_cast<int>(state.range(1));
  const int calls = callers == 1 ? 400 : 10;
  if (dialect == sql::Dialect::postgres) {
    const char* server = std::getenv("WEXO_TEST_PG_URL");
    if (server == nullptr || *server == '\0') {
      state.SkipWithError("WEXO_TEST_PG_URL is not set");
      return;
    }
  }
  wexo::testing::TestIo io;
  Listener extension(io, &answer_rpc);
  ProxyServer proxy(io, dialect, extension.url("/"));
  const net::HttpClient client(io.executor(), net::HttpClientOptions{.max_idle_per_origin = 128});
  const std::string direct_url = extension.url("/v1/rpc");
  const net::HttpHeaders no_headers;
  const net::HttpHeaders with_key{{"authorization", std::string("Bearer ") + kApiKey}};

  // One untimed round each opens the connections both ways.
  (void)run_round(io, client, direct_url, no_headers, callers, 2);
  if (run_round(io, client, proxy.url(), with_key, callers, 2).failed) {
    state.SkipWithError("a proxied call failed");
    return;
  }

  std::vector<double> direct_us;
  std::vector<double> proxied_us;
  double direct_seconds = 0;
  double proxied_seconds = 0;
  for (auto _ : state) {
    Round d = run_round(io, client, direct_url, no_headers, callers, calls);
    Round p = run_round(io, client, proxy.url(), with_key, callers, calls);
    if (d.failed || p.failed) {
      state.SkipWithError("a call failed");
      return;
    }
    state.SetIterationTime(p.seconds);
    direct_us.insert(direct_us.end(), d.latencies_us.begin(), d.latencies_us.end());
    proxied_us.insert(proxied_us.end(), p.latencies_us.begin(), p.latencies_us.end());
    direct_seconds += d.seconds;
    proxied_seconds += p.seconds;
  }
  const double total = static_cast<double>(direct_us.size());
  const double d50 = bench::percentile(direct_us, 50);
  const double d99 = bench::percentile(direct_us, 99);
  const double p50 = bench::percentile(proxied_us, 50);
  const double p99 = bench::percentile(proxied_us, 99);
  state.counters["direct_p50_us"] = d50;
  state.counters["direct_p99_us"] = d99;
  state.counters["proxied_p50_us"] = p50;
  state.counters["proxied_p99_us"] = p99;
  state.counters["added_p50_us"] = p50 - d50;
  state.counters["added_p99_us"] = p99 - d99;
  state.counters["direct_per_s"] = total / direct_seconds;
  state.counters["proxied_per_s"] = total / proxied_seconds;
  state.SetItemsProcessed(static_cast<std::int64_t>(proxied_us.size()));
}
// Arguments: dialect (0 SQLite, 1 PostgreSQL), concurrent callers.
BENCHMARK(BM_RuntimeRpcProxyAgainstDirect)
    ->ArgsProduct({{0, 1}, {1, 64}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
