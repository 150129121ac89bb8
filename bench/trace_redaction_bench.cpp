// Summarising traced invocation inputs: bounded_trace_io_summary (redaction, then the 128 KiB
// bound) on a chat-style request of 128 KiB and of 10 MiB, and the receivers' root-summary check
// on the 128 KiB one.
//
// The input: a model name, a tool definition, tool calls whose arguments are JSON text, an image as
// base64 and a list of messages of mixed prose (some with credentials in them). The 10 MiB input
// is too large for a summary, so its result is the kind object after a full redaction.

#include "bench/sample_prose.hpp"
#include "common/json/compact_size.hpp"
#include "common/json/reader.hpp"
#include "gateway/telemetry/telemetry_validation.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using wexo::Json;
namespace telemetry = wexo::telemetry;

using wexo::bench::prose;

Json chat_input(std::size_t target_bytes) {
  Json input = Json::object();
  input["model"] = "gpt-test";
  input["tools"] =
      wexo::json::read_json(R"([{"type":"function","function":{"name":"lookup","parameters":{"type":"object",)"
                            R"("properties":{"city":{"type":"string"},"units":{"type":"string","enum":["c","f"]}}}}}])")
          .value();
  Json calls = Json::array();
  for (int i = 0; i < 8; ++i) {
    Json call = Json::object();
    call["id"] = "call_" + std::to_string(i);
    call["function"] = Json::object(
        {{"name", "lookup"}, {"arguments", R"({"city":"Oslo","units":"c","api_key":"k-123","n":[1,2,3]})"}});
    calls.push_back(std::move(call));
  }
  input["tool_calls"] = std::move(calls);
  std::string image(target_bytes / 10 / 4 * 4, 'A');
  input["image"] = Json::object({{"mime", "image/png"}, {"b64", image}});
  input["attachment"] = std::move(image);  // base64 found by content under a plain name

  Json messages = Json::array();
  const std::size_t message_bytes = target_bytes > 1024 * 1024 ? 80 * 1024 : 2 * 1024;
  std::size_t total = wexo::json::compact_json_size(input).value();
  for (std::size_t i = 0; total < target_bytes; ++i) {
    std::string text = prose(message_bytes, i);
    if (i % 5 == 0) text += " Authorization: Bearer sk-live-abc";
    Json message = Json::object({{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", std::move(text)}});
    total += wexo::json::compact_json_size(message).value() + 1;
    messages.push_back(std::move(message));
  }
  input["messages"] = std::move(messages);
  return input;
}

void BM_BoundedTraceIoSummary(benchmark::State& state) {
  const Json input = chat_input(static_cast<std::size_t>(state.range(0)));
  const std::size_t bytes = wexo::json::compact_json_size(input).value();
  for (auto _ : state) {
    auto summary = telemetry::bounded_trace_io_summary(input);
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  const auto summary = telemetry::bounded_trace_io_summary(input);
  state.counters["input_bytes"] = static_cast<double>(bytes);
  state.counters["summary_bytes"] = static_cast<double>(wexo::json::compact_json_size(summary.value).value());
}
BENCHMARK(BM_BoundedTraceIoSummary)->Arg(128 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);

// What the sender and the receiver of a batch pay for one root summary: size, canonical form and
// the truncation flag.
void BM_RootSummaryCheck(benchmark::State& state) {
  const auto summary = telemetry::bounded_trace_io_summary(chat_input(128 * 1024));
  const std::size_t bytes = wexo::json::compact_json_size(summary.value).value();
  if (!telemetry::validate_root_trace_summaries(summary, std::nullopt)) std::abort();
  for (auto _ : state) {
    auto checked = telemetry::validate_root_trace_summaries(summary, std::nullopt);
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["summary_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RootSummaryCheck)->Unit(benchmark::kMillisecond);

}  // namespace
