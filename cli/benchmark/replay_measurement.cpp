/*
 * Condenses the figures of replayed requests into the summaries a comparison stores. Direct
 * replays are added up into one sample, while a combination keeps its first run apart and takes
 * ranges and medians over its repeats. Optional figures stay empty when nothing reported them, so
 * a missing value is not mistaken for zero. The cold and warm verdict is settled before a
 * combination's figures are gathered, because a failed verdict replaces them.
 */
#include "cli/benchmark/replay_measurement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/benchmark/cold_warm.hpp"

namespace wexo::benchmark {
namespace {

using comparison::MetricRange;

// Sorted ascending: min the first, max the last, median the element at index count / 2.
std::optional<MetricRange> metric_range(std::vector<std::uint64_t> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t samples = std::min<std::size_t>(values.size(), std::numeric_limits<std::uint32_t>::max());
  // 30, 10, 20 give median 20, min 10 and max 30. With an even count the upper middle is taken:
  // 10, 20 give 20. The sample count is capped so that the narrowing cast cannot wrap.
  return MetricRange{values[values.size() / 2], values.front(), values.back(), static_cast<std::uint32_t>(samples)};
}

MetricRange single_sample(std::uint64_t value) { return MetricRange{value, value, value, 1}; }

// The output tokens reported over the decode seconds reported; none without decode time.
std::optional<double> tokens_per_second(std::span<const ReplayFigures> measured) {
  std::uint64_t tokens = 0;
  std::uint64_t decode = 0;
  for (const ReplayFigures& figures : measured) {
    if (figures.output_tokens) tokens = saturating_add(tokens, *figures.output_tokens);
    if (figures.decode_ms) decode = saturating_add(decode, *figures.decode_ms);
  }
  if (decode == 0) return std::nullopt;
  // Rates come from the totals, not from averaging per-request rates: 120 tokens in 1500 ms and 80
  // in 500 ms give 200 / 2.0 = 100 per second.
  return static_cast<double>(tokens) / (static_cast<double>(decode) / 1000.0);
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The comparison is made before adding, because an unsigned sum past the maximum would wrap to a
  // small number.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

comparison::RunFailureReason classify_provider_failure(std::string_view error) {
  std::string lowered(error);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto holds = [&](std::string_view part) { return lowered.find(part) != std::string::npos; };
  // Memory is tested first because such messages often name the model too: "failed to allocate
  // model buffer" is InsufficientMemory, not LoadFailure.
  if (holds("memory") || holds("alloc")) return comparison::RunFailureReason::InsufficientMemory;
  if (holds("model") || holds("load") || holds("backend")) return comparison::RunFailureReason::LoadFailure;
  return comparison::RunFailureReason::Unavailable;
}

comparison::DirectReplaySummary summarize_direct_replay(std::span<const ReplayFigures> requests) {
  comparison::DirectReplaySummary summary;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> ttft;
  for (const ReplayFigures& request : requests) {
    total = saturating_add(total, request.elapsed_ms);
    // The sum stays empty until some request reports a time, which keeps "not reported" distinct
    // from a sum of 0.
    if (request.ttft_ms) ttft = saturating_add(ttft.value_or(0), *request.ttft_ms);
    if (request.rss_growth_bytes) {
      // Growth is the largest of the requests, not their sum: 50 and 80 bytes give 80.
      summary.rss_growth_bytes = std::max(summary.rss_growth_bytes.value_or(0), *request.rss_growth_bytes);
    }
  }
  summary.total = single_sample(total);
  if (ttft) summary.ttft = single_sample(*ttft);
  summary.tokens_per_second = tokens_per_second(requests);
  return summary;
}

comparison::CombinationMeasurement failed_combination(const optimization::RouteRecommendation& combination,
                                                      std::string error) {
  comparison::CombinationMeasurement failed;
  failed.combination = combination;
  failed.error = std::move(error);
  return failed;
}

comparison::CombinationMeasurement summarize_combination(const optimization::RouteRecommendation& combination,
                                                         const ReplayFigures& first,
                                                         std::span<const ReplayFigures> repeats, bool cold_warm) {
  // Whether each repeat reloaded a model (a plain array: vector<bool> gives no span).
  const auto repeat_loads = std::make_unique<bool[]>(repeats.size() + 1);
  for (std::size_t i = 0; i < repeats.size(); ++i) repeat_loads[i] = repeats[i].model_load_observed;
  const std::span<const bool> loaded_span(repeat_loads.get(), repeats.size());
  const ColdWarmVerdict verdict = verify_cold_warm(cold_warm, first.model_load_observed, loaded_span);
  // A failed verdict discards the runs' figures, leaving only the combination and the reason.
  if (verdict.failure) return failed_combination(combination, *verdict.failure);

  comparison::CombinationMeasurement measured;
  measured.combination = combination;
  measured.first_total_ms = first.elapsed_ms;
  std::vector<std::uint64_t> totals;
  std::vector<std::uint64_t> ttfts;
  std::vector<double> cpu;
  // The CPU median is given only when every repeat has a finite value. Starting at false for no
  // repeats also keeps the median below from indexing an empty vector.
  bool every_cpu = !repeats.empty();
  for (const ReplayFigures& repeat : repeats) {
    totals.push_back(repeat.elapsed_ms);
    if (repeat.ttft_ms) ttfts.push_back(*repeat.ttft_ms);
    // NaN is kept out because it has no order and would break the sort's precondition.
    if (repeat.process_cpu_percent && std::isfinite(*repeat.process_cpu_percent)) {
      cpu.push_back(*repeat.process_cpu_percent);
    } else {
      every_cpu = false;
    }
    if (repeat.peak_rss_bytes) {
      measured.peak_rss_bytes = std::max(measured.peak_rss_bytes.value_or(0), *repeat.peak_rss_bytes);
    }
  }
  measured.repeat_total = metric_range(std::move(totals));
  // Only repeats that reported a first token count here, so this range can have fewer samples than
  // the total's.
  measured.repeat_ttft = metric_range(std::move(ttfts));
  measured.tokens_per_second = tokens_per_second(repeats);
  measured.first_process_cpu_percent = first.process_cpu_percent;
  if (every_cpu) {
    std::sort(cpu.begin(), cpu.end());
    measured.process_cpu_percent = cpu[cpu.size() / 2];
  }
  // The first run's peak is used only when no repeat reported one; otherwise it is ignored, even
  // if higher.
  if (!measured.peak_rss_bytes) measured.peak_rss_bytes = first.peak_rss_bytes;
  measured.first_run_cold = verdict.first_run_cold;
  measured.repeat_runs_resident = verdict.repeat_runs_resident;
  return measured;
}

}  // namespace wexo::benchmark
