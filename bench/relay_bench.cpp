// What the Agent Gateway relay adds to a chat invocation, measured against the direct call in the
// same run. Both ends call one local upstream (a fixed chat completion on 127.0.0.1):
//
// - direct: the HTTP model provider calls the upstream;
// - relayed: RelayedCapabilityProvider sends "agent.invoke" through the Server's live gateway
//   session (a real loopback WebSocket into the Server's router) to a bench gateway peer, which
//   makes the same provider call and answers with the completion.
//
// Arguments: input size (a user message of 1 KiB or 1 MiB) and concurrent invocations (1 or 64).
// Each iteration runs a round of direct calls and then a round of relayed calls; the reported time
// is the relayed round's. Counters, in microseconds and calls per second:
//   direct_p50_us, direct_p99_us, relayed_p50_us, relayed_p99_us, added_p50_us, added_p99_us,
//   direct_per_s, relayed_per_s, relayed_to_direct (throughput ratio).
// Targets: at 1 concurrent with 1 KiB, added_p50_us at most 500 and added_p99_us at most 2000; at
// 64 concurrent, relayed_to_direct at least 0.8.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/net/http_server.hpp"
#include "common/net/websocket.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "server/relay/relayed_capability_provider.hpp"
#include "tests/server/websocket/live_gateway_server.hpp"
#include "tests/support/test_io.hpp"

namespace {

namespace asio = boost::asio;
using namespace wexo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kCompletion =
    R"({"id":"chatcmpl-bench","object":"chat.completion","created":1700000000,"model":"m1",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hello there."},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15}})";

// The upstream model server: every request gets the same chat completion.
class Upstream {
 public:
  Upstream() {
    auto bound = net::HttpServer::bind(io_.executor(), net::SocketAddress{"127.0.0.1", 0}, &answer);
    if (!bound) throw std::runtime_error("upstream: " + bound.error().message);
    server_.emplace(std::move(bound).value());
    asio::co_spawn(io_.executor(), server_->serve(), [this](std::exception_ptr, auto) { served_.set_value(); });
  }
  ~Upstream() {
    server_->shutdown();
    served_.get_future().wait();
  }
  std::string base_url() const { return "http://" + server_->local_address().to_string() + "/v1"; }

 private:
  static asio::awaitable<net::HttpResponse> answer(net::HttpRequest) {
    co_return net::HttpResponse::json(200, std::string(kCompletion));
  }

  wexo::testing::TestIo io_;
  std::optional<net::HttpServer> server_;
  std::promise<void> served_;
};

std::shared_ptr<runtime::HttpModelProvider> chat_provider(const Upstream& upstream) {
  auto provider = runtime::HttpModelProvider::create("bench", upstream.base_url(), "key")
                      .value()
                      .with_capability("chat", runtime::HttpChatCapability{"m1"})
                      .value();
  return std::make_shared<runtime::HttpModelProvider>(std::move(provider));
}

Json chat_input(std::size_t bytes) {
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::string(bytes, 'a');
  Json input = Json::object();
  input["messages"] = Json::array({std::move(message)});
  return input;
}

runtime::ProviderRequest chat_request(Json input) {
  runtime::ProviderRequest request;
  request.capability = "chat";
  request.data = runtime::InvocationJson{std::move(input)};
  return request;
}

// The gateway side of the relay: answers every "agent.invoke" by calling the provider with the
// frame's input, each call on a task of its own.
class BenchGatewayPeer {
 public:
  BenchGatewayPeer(std::string url, std::shared_ptr<runtime::HttpModelProvider> provider)
      : provider_(std::move(provider)) {
    auto connected = io_.run(net::connect_websocket(std::move(url)));
    if (!connected) throw std::runtime_error("bench gateway: " + connected.error().message);
    socket_ = std::move(connected).value();
    asio::co_spawn(io_.executor(), read_loop(socket_, provider_), [this](std::exception_ptr) { ended_.set_value(); });
  }
  ~BenchGatewayPeer() {
    (void)io_.run(socket_.close());
    ended_.get_future().wait();
  }

 private:
  static asio::awaitable<void> read_loop(net::WebSocket socket, std::shared_ptr<runtime::HttpModelProvider> provider) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    for (;;) {
      auto received = co_await socket.receive();
      if (!received || received->kind == net::WebSocketMessage::Kind::close) co_return;
      if (received->kind != net::WebSocketMessage::Kind::text) continue;
      auto frame = json::read_json(received->data);
      if (!frame || frame->value("type", "") != "req" || frame->value("method", "") != "agent.invoke") continue;
      asio::co_spawn(executor, answer(socket, provider, std::move(frame).value()), asio::detached);
    }
  }

  static asio::awaitable<void> answer(net::WebSocket socket, std::shared_ptr<runtime::HttpModelProvider> provider,
                                      Json invoke) {
    Json& params = invoke["params"];
    const std::uint64_t channel = params.at("channelId").get<std::uint64_t>();
    auto calling = provider->invoke(chat_request(std::move(params["input"])), runtime::InvocationCancellation());
    runtime::ProviderOutcome outcome = co_await std::move(calling);
    Json frame = Json::object();
    frame["type"] = "res";
    frame["id"] = invoke.value("id", "");
    if (const auto* data = outcome ? outcome->data.get_if<runtime::InvocationJson>() : nullptr) {
      Json payload = Json::object();
      payload["channelId"] = channel;
      payload["output"] = data->value;
      frame["ok"] = true;
      frame["payload"] = std::move(payload);
    } else {
      Json error = Json::object();
      error["code"] = "AGENT_FAILED";
      error["message"] = outcome ? "not JSON" : outcome.error().message();
      error["details"] = Json::object({{"channelId", channel}});
      frame["ok"] = false;
      frame["error"] = std::move(error);
    }
    auto sending = socket.send_text(json::write_json(frame));
    (void)co_await std::move(sending);
  }

  wexo::testing::TestIo io_;
  std::shared_ptr<runtime::HttpModelProvider> provider_;
  net::WebSocket socket_;
  std::promise<void> ended_;
};

server::db::EndpointTargetRow gateway_target() {
  server::db::EndpointTargetRow target;
  target.endpoint_id = Uuid::new_v4();
  target.profile_id = Uuid::new_v4();
  target.binding_id = Uuid::new_v4();
  target.gateway_id = "gw-1";
  target.agent_id = "agent-main";
  target.binding_config = Json::object({{"model", "m1"}});
  return target;
}

// One invocation: true when it answered with JSON data.
using Call = std::function<asio::awaitable<bool>(Json input)>;

struct Round {
  std::vector<double> latencies_us;
  double seconds = 0;
  bool failed = false;
};

// `calls` invocations one after the other, each one's time in `latencies_us`.
asio::awaitable<void> worker(const Call& call, const Json& input, int calls, std::vector<double>& latencies_us,
                             std::atomic<bool>& failed) {
  for (int i = 0; i < calls; ++i) {
    const auto before = Clock::now();
    auto calling = call(input);
    if (!co_await std::move(calling)) failed = true;
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
}

// `workers` tasks on `io`, each making `calls` invocations one after the other.
Round run_round(wexo::testing::TestIo& io, const Call& call, const Json& input, int workers, int calls) {
  std::vector<std::vector<double>> each(workers);
  std::atomic<bool> failed{false};
  std::vector<std::future<void>> done;
  const auto start = Clock::now();
  for (int w = 0; w < workers; ++w) done.push_back(io.spawn(worker(call, input, calls, each[w], failed)));
  for (auto& d : done) d.get();
  Round round;
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  round.failed = failed.load();
  for (auto& part : each) round.latencies_us.insert(round.latencies_us.end(), part.begin(), part.end());
  return round;
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  const std::size_t at =
      std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

void BM_RelayedAgainstDirectChat(benchmark::State& state) {
  const std::size_t input_bytes = static_cast<std::size_t>(state.range(0));
  const int workers = static_cast<int>(state.range(1));
  // At 64 concurrent, a round of 1 KiB calls lasts long enough (6,400 calls) for its rate to mean something.
  const int calls = input_bytes > 64 * 1024 ? (workers == 1 ? 40 : 2) : (workers == 1 ? 400 : 100);

  Upstream upstream;
  wexo::testing::LiveGatewayServer server;
  BenchGatewayPeer peer(server.url(), chat_provider(upstream));
  if (!server.wait_live()) {
    state.SkipWithError("the bench gateway did not connect");
    return;
  }
  const Json input = chat_input(input_bytes);
  const auto direct_provider = chat_provider(upstream);
  const Call direct = [direct_provider](Json in) -> asio::awaitable<bool> {
    auto calling = direct_provider->invoke(chat_request(std::move(in)), runtime::InvocationCancellation());
    runtime::ProviderOutcome outcome = co_await std::move(calling);
    co_return outcome && outcome->data.get_if<runtime::InvocationJson>() != nullptr;
  };
  server::RelayRegistry registry = server.registry();
  const Call relayed = [registry](Json in) -> asio::awaitable<bool> {
    auto provider = std::make_shared<server::RelayedCapabilityProvider>("agent-gateway", "chat", registry,
                                                                        gateway_target(), Uuid::new_v4(), 30s);
    auto calling = provider->invoke(chat_request(std::move(in)), runtime::InvocationCancellation());
    runtime::ProviderOutcome outcome = co_await std::move(calling);
    co_return outcome && outcome->data.get_if<runtime::InvocationJson>() != nullptr;
  };

  // One untimed round each opens the connections both ways.
  (void)run_round(server.io, direct, input, workers, 1);
  (void)run_round(server.io, relayed, input, workers, 1);

  std::vector<double> direct_us;
  std::vector<double> relayed_us;
  double direct_seconds = 0;
  double relayed_seconds = 0;
  for (auto _ : state) {
    Round d = run_round(server.io, direct, input, workers, calls);
    Round r = run_round(server.io, relayed, input, workers, calls);
    if (d.failed || r.failed) {
      state.SkipWithError("an invocation failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    direct_us.insert(direct_us.end(), d.latencies_us.begin(), d.latencies_us.end());
    relayed_us.insert(relayed_us.end(), r.latencies_us.begin(), r.latencies_us.end());
    direct_seconds += d.seconds;
    relayed_seconds += r.seconds;
  }
  const double total_calls = static_cast<double>(direct_us.size());
  const double d50 = percentile(direct_us, 0.50);
  const double d99 = percentile(direct_us, 0.99);
  const double r50 = percentile(relayed_us, 0.50);
  const double r99 = percentile(relayed_us, 0.99);
  state.counters["direct_p50_us"] = d50;
  state.counters["direct_p99_us"] = d99;
  state.counters["relayed_p50_us"] = r50;
  state.counters["relayed_p99_us"] = r99;
  state.counters["added_p50_us"] = r50 - d50;
  state.counters["added_p99_us"] = r99 - d99;
  state.counters["direct_per_s"] = total_calls / direct_seconds;
  state.counters["relayed_per_s"] = total_calls / relayed_seconds;
  state.counters["relayed_to_direct"] = direct_seconds / relayed_seconds;
  state.SetItemsProcessed(static_cast<std::int64_t>(relayed_us.size()));
}
// Arguments: input bytes, concurrent invocations.
BENCHMARK(BM_RelayedAgainstDirectChat)
    ->ArgsProduct({{1024, 1024 * 1024}, {1, 64}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
