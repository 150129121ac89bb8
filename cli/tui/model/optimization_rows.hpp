#pragma once
// The optimization panel's rows as the terminal UI model holds them: measured route combinations,
// excluded candidates and the summary of the last comparison. Filled from a comparison report by
// the route plan code; the model's event application only clears them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/monitor/monitor_duration.hpp"
#include "common/uuid.hpp"

namespace wexo::tui {

// One route combination of a comparison.
struct RouteCombination {
  std::string combination_id;
  std::string label;
  std::string rule;                           // the human explanation of the recommendation
  std::map<std::string, std::string> routes;  // route key to provider key
  std::uint8_t rule_kind = 0;                 // `RecommendationRule`
};

struct DurationStats {
  std::optional<cli::MonitorDuration> median;
  std::optional<cli::MonitorDuration> minimum;
  std::optional<cli::MonitorDuration> maximum;
  std::uint32_t samples = 0;
};

struct MeasuredCombination {
  std::optional<double> tokens_per_second;
  std::optional<double> first_process_cpu_percent;
  std::optional<double> process_cpu_percent;
  std::optional<std::uint64_t> peak_rss_bytes;
  std::string combination_id;
  std::string label;
  RouteCombination combination;
  std::string outcome_text;
  std::optional<cli::MonitorDuration> first_total;
  std::optional<cli::MonitorDuration> repeat_median;
  DurationStats repeat_total;
  std::optional<cli::MonitorDuration> ttft_median;
  DurationStats ttft;
  std::map<std::string, std::string> route_labels;
  std::optional<bool> first_run_cold;
  std::optional<bool> repeat_runs_resident;
  std::uint8_t outcome = 1;  // 1 passed, 2 failed
};

struct ExcludedCandidate {
  std::string route_label;
  std::string route_detail;
  std::string candidate;
  std::string reason;
  std::optional<std::string> error;  // redacted
};

struct ComparisonSummary {
  std::string architecture;
  std::vector<std::string> remote_fallback_lines;
  std::optional<std::string> recommended_combination_id;
  std::optional<std::string> backend;
  Uuid comparison_id;
  std::uint64_t started_at_ms = 0;
  std::uint64_t completed_at_ms = 0;
  std::uint64_t monotonic_duration_ms = 0;
  std::uint64_t corpus_agents = 0;
  std::uint64_t configured_models = 0;
  std::uint64_t tested_models = 0;
  std::uint64_t passed_models = 0;
  std::uint64_t candidate_pairs = 0;
  std::uint64_t tested_pairs = 0;
  std::uint64_t passed_pairs = 0;
  bool not_exhaustive = false;
  bool sequential_replay = false;
};

}  // namespace wexo::tui
