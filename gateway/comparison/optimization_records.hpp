#pragma once
// The records an optimization run builds and passes between its steps: the corpus agents, the
// direct replay of one agent on one candidate (passed with its summary, or failed with a reason),
// and the measurement of one route combination.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "gateway/comparison/comparison_records.hpp"
#include "gateway/optimization/route_recommendations.hpp"

namespace wexo::comparison {

// One agent of the capture corpus.
struct OptimizationAgent {
  std::string agent_key;
  std::string capabilities;          // its distinct capability kinds, sorted, joined with " + "
  std::string current_provider_key;  // the provider that served its latest capture

  friend bool operator==(const OptimizationAgent&, const OptimizationAgent&) = default;
};

// Why a replay failed; the ordinals are what the terminal UI and the comparison report carry.
enum class RunFailureReason : std::uint8_t {
  CapabilityMismatch = 0,  // the provider lacks a capability the request needs
  Unavailable = 1,         // no route or provider, replay not allowed, time-out, unclassified error
  LoadFailure = 2,         // a provider error naming a model, a load or a backend
  InsufficientMemory = 3,  // a provider error naming memory or allocation
  ContractFailure = 4,     // the output failed verification against the baseline
};

struct RunFailure {
  std::string message;
  RunFailureReason reason = RunFailureReason::Unavailable;

  friend bool operator==(const RunFailure&, const RunFailure&) = default;
};

// The figures of one agent's captures replayed once on one candidate.
struct DirectReplaySummary {
  std::optional<MetricRange> ttft;
  std::optional<double> tokens_per_second;
  std::optional<std::uint64_t> rss_growth_bytes;
  MetricRange total;

  friend bool operator==(const DirectReplaySummary&, const DirectReplaySummary&) = default;
};

// One (agent, candidate model) pair of the direct replay phase.
struct CandidateEvaluation {
  std::string agent_key;
  std::string candidate_key;  // the model that was tried: a provider key
  std::variant<RunFailure, DirectReplaySummary> result;

  bool passed() const { return std::holds_alternative<DirectReplaySummary>(result); }
  const DirectReplaySummary* summary() const { return std::get_if<DirectReplaySummary>(&result); }
  const RunFailure* failure() const { return std::get_if<RunFailure>(&result); }

  friend bool operator==(const CandidateEvaluation&, const CandidateEvaluation&) = default;
};

// One measured route combination: a first run and three repeats. It passed exactly when `error`
// is absent; a failed one carries no figures beyond those measured before the failure.
struct CombinationMeasurement {
  std::optional<std::uint64_t> first_total_ms;
  std::optional<MetricRange> repeat_total;
  std::optional<MetricRange> repeat_ttft;
  std::optional<double> tokens_per_second;
  std::optional<double> first_process_cpu_percent;
  std::optional<double> process_cpu_percent;
  std::optional<std::uint64_t> peak_rss_bytes;
  optimization::RouteRecommendation combination;
  std::optional<std::string> error;
  std::optional<bool> first_run_cold;
  std::optional<bool> repeat_runs_resident;

  friend bool operator==(const CombinationMeasurement&, const CombinationMeasurement&) = default;
};

}  // namespace wexo::comparison
