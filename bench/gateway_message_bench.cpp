// Agent Gateway messages through the whole send and receive path: encode_gateway_message (validation,
// payload to JSON, frame text) and decode_gateway_message (frame, payload records, validation).
//
// - An "agent.invoke" whose input is just under the 16 MiB limit (chat messages and a base64
//   image): time per round, bytes per second, and the peak heap in use above the starting point
//   during one round (counted by the replaced global operator new below).
// - Heartbeat frames per second, the most frequent message of an idle session.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/sample_prose.hpp"
#include "common/json/compact_size.hpp"
#include "common/uuid.hpp"
#include "gateway/protocol/gateway_message.hpp"

namespace {

std::atomic<std::size_t> g_heap_in_use{0};
std::atomic<std::size_t> g_heap_peak{0};

void note_allocation(void* block) {
  if (block == nullptr) return;
  const std::size_t now = g_heap_in_use.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void* counted_allocation(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  note_allocation(block);
  return block;
}

void counted_release(void* block) noexcept {
  if (block == nullptr) return;
  g_heap_in_use.fetch_sub(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t bytes) { return counted_allocation(bytes); }
void* operator new[](std::size_t bytes) { return counted_allocation(bytes); }
void operator delete(void* block) noexcept { counted_release(block); }
void operator delete[](void* block) noexcept { counted_release(block); }
void operator delete(void* block, std::size_t) noexcept { counted_release(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_release(block); }

namespace {

using wexo::Json;
using wexo::Uuid;
using wexo::protocol::AgentGatewayMessage;

constexpr std::size_t kInputLimit = 16 * 1024 * 1024;

using wexo::bench::prose;

// A chat-style input whose compact JSON is a little under the 16 MiB limit.
Json large_input() {
  Json input = Json::object();
  input["model"] = "gpt-test";
  input["image"] = Json::object({{"mime", "image/png"}, {"b64", std::string(4 * 1024 * 1024, 'A')}});
  Json messages = Json::array();
  std::size_t total = wexo::json::compact_json_size(input).value();
  for (std::size_t i = 0; total + 70 * 1024 < kInputLimit - 4096; ++i) {
    Json message = Json::object({{"role", i % 2 ? "assistant" : "user"}, {"content", prose(64 * 1024, i)}});
    total += wexo::json::compact_json_size(message).value() + 1;
    messages.push_back(std::move(message));
  }
  input["messages"] = std::move(messages);
  return input;
}

AgentGatewayMessage large_invoke() {
  AgentGatewayMessage::Invoke invoke;
  invoke.request_id = Uuid::new_v4();
  invoke.params.channel_id = 1;
  invoke.params.endpoint_id = Uuid::new_v4();
  invoke.params.profile_id = Uuid::new_v4();
  invoke.params.binding_id = Uuid::new_v4();
  invoke.params.agent_id = "agent-1";
  invoke.params.binding = Json::object({{"providerKey", "openai"}, {"model", "gpt-test"}});
  invoke.params.input = large_input();
  invoke.params.timeout_ms = 60000;
  return invoke;
}

// One send and receive; the size of the frame text.
std::size_t round_trip(const AgentGatewayMessage& message) {
  auto text = wexo::protocol::encode_gateway_message(message);
  if (!text) std::abort();
  auto back = wexo::protocol::decode_gateway_message(*text);
  if (!back) std::abort();
  benchmark::DoNotOptimize(back);
  return text->size();
}

void BM_InvokeWith16MiBInput(benchmark::State& state) {
  const AgentGatewayMessage message = large_invoke();
  std::size_t frame_bytes = 0;
  std::size_t peak_above_start = 0;
  for (auto _ : state) {
    const std::size_t start = g_heap_in_use.load();
    g_heap_peak.store(start);
    frame_bytes = round_trip(message);
    peak_above_start = std::max(peak_above_start, g_heap_peak.load() - start);
  }
  const auto* invoke = message.get_if<AgentGatewayMessage::Invoke>();
  state.counters["input_bytes"] = static_cast<double>(wexo::json::compact_json_size(invoke->params.input).value());
  state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
  state.counters["peak_heap_MiB"] = static_cast<double>(peak_above_start) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
}
BENCHMARK(BM_InvokeWith16MiBInput)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_HeartbeatFrames(benchmark::State& state) {
  const AgentGatewayMessage message = AgentGatewayMessage::Heartbeat{{.session_id = Uuid::new_v4()}};
  for (auto _ : state) round_trip(message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeartbeatFrames);

}  // namespace
