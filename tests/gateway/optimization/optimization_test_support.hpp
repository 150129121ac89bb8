#pragma once
// Direct-replay evaluations for the optimization tests: passed with a total time (and optionally
// a memory growth), or failed.

#include <cstdint>
#include <optional>
#include <string>

#include "gateway/comparison/optimization_records.hpp"

namespace wexo::comparison::testing {

inline CandidateEvaluation passed(std::string agent, std::string candidate, std::uint64_t total_ms = 100,
                                  std::optional<std::uint64_t> rss_growth_bytes = std::nullopt) {
  DirectReplaySummary summary;
  summary.total = MetricRange{total_ms, total_ms, total_ms, 1};
  summary.rss_growth_bytes = rss_growth_bytes;
  return CandidateEvaluation{std::move(agent), std::move(candidate), summary};
}

inline CandidateEvaluation failed(std::string agent, std::string candidate) {
  return CandidateEvaluation{std::move(agent), std::move(candidate),
                             RunFailure{"chat: timed out", RunFailureReason::Unavailable}};
}

}  // namespace wexo::comparison::testing
