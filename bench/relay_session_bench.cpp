// What the gateway's relay session costs per invocation, measured against a plain WebSocket echo of
// the same frames in the same run. Both sides are on loopback in this process:
//
// - echo: a WebSocket server that sends every frame straight back;
// - relayed: a bench Server that welcomes one real relay session (run_relay_session), sends it
//   "agent.invoke" frames and waits for each response; the gateway answers from an in-memory echo
//   provider and uploads each invocation's trace observations to the bench Server's control API,
//   which acknowledges them on threads of its own.
//
// The bench side builds, sends, receives and parses the same way in both. Arguments: input size
// (1 KiB or 100 KiB of text in the invocation's input) and invocations in flight (1 or 64). Each
// iteration runs an echo round and then a relayed round; the reported time is the relayed round's.
// Counters: echo_per_s, relayed_per_s, relayed_to_echo (rate ratio), echo_p99_us, relayed_p99_us,
// p99_to_echo. Targets at 1 KiB: relayed_to_echo at least 0.4, p99_to_echo at most 2.5.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bench/latency_stats.hpp"
#include "common/async/oneshot.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/net/http_server.hpp"
#include "common/net/websocket.hpp"
#include "common/token_prefixes.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/relay/relay_session.hpp"
#include "tests/support/scripted_relay_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_io.hpp"

namespace {

namespace asio = boost::asio;
using namespace wexo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kConnectPath = "/v1/agent-gateway/connect";
const std::string kSessionId = "5d6e7f80-91a2-4b3c-8d4e-5f60718293a4";

// Answers every call with its input.
class EchoProvider : public gateway::AgentGatewayProvider {
 public:
  std::string provider_key() const override { return "echo"; }
  std::string provider_type() const override { return "wexo-runtime"; }
  gateway::ProviderCall invoke(std::string, gateway::SharedJson, gateway::SharedJson input,
                               std::chrono::milliseconds) override {
    co_return *input;
  }
};

// The calls waiting for their answer, by request id; one reader completes them.
class Pending {
 public:
  async::OneShot<bool>::Receiver add(const std::string& id) {
    auto [tx, rx] = async::OneShot<bool>::make();
    std::lock_guard lock(mutex_);
    waiting_.emplace(id, std::move(tx));
    return std::move(rx);
  }
  void complete(const std::string& text) {
    auto frame = json::read_json(text);
    if (!frame || !frame->is_object()) return;
    const std::string id = frame->value("id", "");
    const bool ok = frame->value("type", "") != "res" || frame->value("ok", false);
    std::optional<async::OneShot<bool>::Sender> sender;
    {
      std::lock_guard lock(mutex_);
      auto found = waiting_.find(id);
      if (found == waiting_.end()) return;
      sender.emplace(std::move(found->second));
      waiting_.erase(found);
    }
    sender->send(ok);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, async::OneShot<bool>::Sender> waiting_;
};

asio::awaitable<void> read_answers(net::WebSocket socket, std::shared_ptr<Pending> pending) {
  for (;;) {
    auto received = co_await socket.receive();
    if (!received || received->kind == net::WebSocketMessage::Kind::close) co_return;
    if (received->kind == net::WebSocketMessage::Kind::text) pending->complete(received->data);
  }
}

net::WebSocketOptions large_frames() {
  net::WebSocketOptions options;
  options.max_frame_bytes = gateway::RELAY_MAX_MESSAGE_BYTES;
  options.max_message_bytes = gateway::RELAY_MAX_MESSAGE_BYTES;
  return options;
}

// One listener on 127.0.0.1 whose WebSocket sessions run `session`; other requests get `answer`.
class Listener {
 public:
  Listener(wexo::testing::TestIo& io, std::function<asio::awaitable<void>(net::WebSocket)> session,
           std::function<net::HttpResponse(const net::HttpRequest&)> answer) {
    auto bound =
        net::HttpServer::bind(io.executor(), net::SocketAddress{"127.0.0.1", 0},
                              [session, answer](net::HttpRequest request) -> asio::awaitable<net::HttpResponse> {
                                if (request.is_websocket_upgrade())
                                  co_return net::accept_websocket(session, large_frames());
                                co_return answer(request);
                              });
    if (!bound) throw std::runtime_error("bench listener: " + bound.error().message);
    server_.emplace(std::move(bound).value());
    asio::co_spawn(io.executor(), server_->serve(), [this](std::exception_ptr, auto) { served_.set_value(); });
  }
  ~Listener() {
    server_->shutdown();
    served_.get_future().wait_for(10s);
  }
  std::string origin() const { return "http://" + server_->local_address().to_string(); }

 private:
  std::optional<net::HttpServer> server_;
  std::promise<void> served_;
};

// A sender of frames and the pending answers of one connection.
struct Link {
  std::optional<net::WebSocket> socket;
  std::shared_ptr<Pending> pending = std::make_shared<Pending>();
};

// The echo: every frame goes back as it came.
asio::awaitable<void> echo_session(net::WebSocket socket) {
  for (;;) {
    auto received = co_await socket.receive();
    if (!received || received->kind == net::WebSocketMessage::Kind::close) co_return;
    if (received->kind != net::WebSocketMessage::Kind::text) continue;
    auto sending = socket.send_text(std::move(received->data));
    if (!co_await std::move(sending)) co_return;
  }
}

// The bench Server's side of the relay: challenge, welcome, then the answers to the link.
asio::awaitable<void> relay_server_session(net::WebSocket socket, Link* link, std::promise<void>* welcomed) {
  Json challenge = Json::object();
  challenge["type"] = "event";
  challenge["event"] = "gateway.challenge";
  challenge["payload"] = Json::object({{"nonce", std::string(64, 'a')},
                                       {"timestamp", static_cast<std::uint64_t>(1'700'000'000'000)},
                                       {"audience", "bench"}});
  (void)co_await socket.send_text(json::write_json(challenge));
  auto hello = co_await socket.receive();
  if (!hello) co_return;
  const std::string token =
      std::string(kGatewayCredentialPrefix) + std::string(48 - kGatewayCredentialPrefix.size(), 'b');
  (void)co_await socket.send_text(testing::welcome_frame(
      "gw-bench", kSessionId, wexo::testing::welcome_auth(token, 1, "2030-01-01T00:00:00Z"), 30000));
  link->socket = socket;
  welcomed->set_value();
  co_await read_answers(socket, link->pending);
}

// The bench Server's control API: an empty runtime configuration, and every trace observation
// upload acknowledged as the Server does.
net::HttpResponse control_api(const net::HttpRequest& request) {
  if (request.path() == "/v1/agent-gateway/runtime-config") {
    Json body = Json::object();
    body["gatewayId"] = "gw-bench";
    body["deployments"] = Json::array();
    return net::HttpResponse::json(200, body);
  }
  if (request.path() == "/v1/agent-gateway/runtime-trace-observations")
    return testing::acknowledge_trace_observations(request);
  return net::HttpResponse::text(404, "not here");
}

// One call: the frame out, its answer back.
asio::awaitable<bool> call_once(Link& link, const Json& input, std::uint64_t channel) {
  const std::string id = Uuid::new_v4().to_string();
  auto answer = link.pending->add(id);
  const std::string frame = wexo::testing::invoke_frame(id, channel, Json::object(), input);
  auto sending = link.socket->send_text(frame);
  if (!co_await std::move(sending)) co_return false;
  auto receiving = answer.receive();
  const std::optional<bool> ok = co_await std::move(receiving);
  co_return ok.value_or(false);
}

struct Round {
  std::vector<double> latencies_us;
  double seconds = 0;
  bool failed = false;
};

asio::awaitable<void> worker(Link& link, const Json& input, int calls, std::uint64_t channel,
                             std::vector<double>& latencies_us, std::atomic<bool>& failed) {
  for (int i = 0; i < calls; ++i) {
    const auto before = Clock::now();
    auto calling = call_once(link, input, channel);
    if (!co_await std::move(calling)) failed = true;
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
}

// `in_flight` workers, each making `calls` calls one after the other.
Round run_round(wexo::testing::TestIo& io, Link& link, const Json& input, int in_flight, int calls) {
  std::vector<std::vector<double>> each(in_flight);
  std::atomic<bool> failed{false};
  std::vector<std::future<void>> done;
  const auto start = Clock::now();
  for (int w = 0; w < in_flight; ++w) {
    done.push_back(io.spawn(worker(link, input, calls, static_cast<std::uint64_t>(w) + 1, each[w], failed)));
  }
  for (auto& d : done) d.get();
  Round round;
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  round.failed = failed.load();
  for (auto& part : each) round.latencies_us.insert(round.latencies_us.end(), part.begin(), part.end());
  return round;
}

void BM_RelaySessionAgainstEcho(benchmark::State& state) {
  const std::size_t input_bytes = static_cast<std::size_t>(state.range(0));
  const int in_flight = static_cast<int>(state.range(1));
  const int calls = input_bytes > 8 * 1024 ? (in_flight == 1 ? 200 : 8) : (in_flight == 1 ? 1000 : 40);
  Json input = Json::object();
  input["text"] = std::string(input_bytes, 'a');

  wexo::testing::TestIo io;
  wexo::testing::TempDir dir;

  // The echo.
  Listener echo(io, echo_session, control_api);
  Link echo_link;
  {
    net::WebSocketClientOptions options;
    options.socket = large_frames();
    auto connected = io.run(net::connect_websocket("ws://" + echo.origin().substr(7) + "/echo", options));
    if (!connected) {
      state.SkipWithError("the echo did not connect");
      return;
    }
    echo_link.socket = std::move(connected).value();
    asio::co_spawn(io.executor(), read_answers(*echo_link.socket, echo_link.pending), asio::detached);
  }

  // The relay session.
  Link relay_link;
  std::promise<void> welcomed;
  Listener server(
      io, [&](net::WebSocket socket) { return relay_server_session(std::move(socket), &relay_link, &welcomed); },
      control_api);
  // The control API, which takes one trace observation upload per invocation, answers on threads of
  // its own, as a Server elsewhere would: its work is not the gateway's.
  wexo::testing::TestIo control_io;
  Listener control(control_io, echo_session, control_api);
  gateway::RelaySessionConfig config;
  config.server_url = control.origin();
  config.providers = {std::make_shared<EchoProvider>()};
  config.quiet = true;
  config.runtime_store_file = (dir.path() / "runtime.sqlite").string();
  gateway::GatewaySessionRecord record =
      gateway::GatewaySessionRecord::create(gateway::MachineIdentity::generate().value(), 1'700'000'000).value();
  gateway::RelaySessionLinks links;
  auto session = io.spawn(gateway::run_relay_session(server.origin().replace(0, 4, "ws") + std::string(kConnectPath),
                                                     config, record, links));
  if (welcomed.get_future().wait_for(10s) != std::future_status::ready) {
    state.SkipWithError("the relay session did not connect");
    return;
  }

  // One untimed round each warms both paths.
  (void)run_round(io, echo_link, input, in_flight, 2);
  (void)run_round(io, relay_link, input, in_flight, 2);

  std::vector<double> echo_us;
  std::vector<double> relayed_us;
  double echo_seconds = 0;
  double relayed_seconds = 0;
  for (auto _ : state) {
    Round e = run_round(io, echo_link, input, in_flight, calls);
    Round r = run_round(io, relay_link, input, in_flight, calls);
    if (e.failed || r.failed) {
      state.SkipWithError("a call failed");
      break;
    }
    state.SetIterationTime(r.seconds);
    echo_us.insert(echo_us.end(), e.latencies_us.begin(), e.latencies_us.end());
    relayed_us.insert(relayed_us.end(), r.latencies_us.begin(), r.latencies_us.end());
    echo_seconds += e.seconds;
    relayed_seconds += r.seconds;
  }
  links.interrupt.cancel();
  session.wait_for(10s);
  (void)io.run(echo_link.socket->close());
  if (echo_us.empty() || relayed_us.empty()) return;

  const double total = static_cast<double>(echo_us.size());
  const double e99 = bench::percentile(echo_us, 99);
  const double r99 = bench::percentile(relayed_us, 99);
  state.counters["echo_per_s"] = total / echo_seconds;
  state.counters["relayed_per_s"] = total / relayed_seconds;
  state.counters["relayed_to_echo"] = echo_seconds / relayed_seconds;
  state.counters["echo_p50_us"] = bench::percentile(echo_us, 50);
  state.counters["relayed_p50_us"] = bench::percentile(relayed_us, 50);
  state.counters["echo_p99_us"] = e99;
  state.counters["relayed_p99_us"] = r99;
  state.counters["p99_to_echo"] = r99 / e99;
  state.SetItemsProcessed(static_cast<std::int64_t>(relayed_us.size()));
}
// Arguments: input bytes, invocations in flight.
BENCHMARK(BM_RelaySessionAgainstEcho)
    ->ArgsProduct({{1024, 100 * 1024}, {1, 64}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
