#pragma once
// What replaying captured requests measured, and how the figures are condensed: one request or one
// run over the corpus (ReplayMeasurement), the single pass of one agent on one candidate
// (summarize_direct_replay) and a route combination's first run with its three repeats
// (summarize_combination).
//
//   comparison::RunFailureReason reason = classify_provider_failure("Out of memory while loading model");
//   comparison::CombinationMeasurement m = summarize_combination(combination, first, repeats, cold_warm);
//
// Sums saturate instead of overflowing.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "gateway/comparison/optimization_records.hpp"

namespace wexo::benchmark {

// The figures of a request, or of a run (the sums over its requests), that was measured.
struct ReplayFigures {
  std::optional<std::uint64_t> ttft_ms;
  std::optional<std::uint64_t> decode_ms;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> peak_rss_bytes;
  std::optional<std::uint64_t> rss_growth_bytes;
  std::optional<double> process_cpu_percent;
  std::uint64_t elapsed_ms = 0;
  bool model_load_observed = false;

  friend bool operator==(const ReplayFigures&, const ReplayFigures&) = default;
};

// A failed request or run carries its failure; a measured one its figures.
struct ReplayMeasurement {
  std::variant<comparison::RunFailure, ReplayFigures> result;

  const comparison::RunFailure* failure() const { return std::get_if<comparison::RunFailure>(&result); }
  const ReplayFigures* figures() const { return std::get_if<ReplayFigures>(&result); }

  friend bool operator==(const ReplayMeasurement&, const ReplayMeasurement&) = default;
};

// From the provider's error text, its ASCII letters lowered: "memory" or "alloc" is
// InsufficientMemory; else "model", "load" or "backend" is LoadFailure; else Unavailable.
comparison::RunFailureReason classify_provider_failure(std::string_view error);

// One pass of an agent's captures on one candidate: the total as a range of one sample, the time
// to first token likewise (none when no request had one), tokens per second over the requests
// that report them (none without decode time), and the largest memory growth.
comparison::DirectReplaySummary summarize_direct_replay(std::span<const ReplayFigures> requests);

// A combination whose first run and three repeats were all measured: the repeats' ranges (median
// at index count / 2), their token rate and CPU, the peak memory, and the cold and warm verdict
// when `cold_warm` is set (its failure makes the measurement failed).
comparison::CombinationMeasurement summarize_combination(const optimization::RouteRecommendation& combination,
                                                         const ReplayFigures& first,
                                                         std::span<const ReplayFigures> repeats, bool cold_warm);

// A measurement of the combination that failed with `error`: no figures at all.
comparison::CombinationMeasurement failed_combination(const optimization::RouteRecommendation& combination,
                                                      std::string error);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace wexo::benchmark
