#pragma once
// The runtime comparison that an Agent Gateway uploads after replaying captured requests over
// candidate route combinations, and the Server's reply. One definition serves both ends: the
// gateway encodes and checks it before sending, the Server decodes and checks it on receipt.
//
// JSON (comparison_json.hpp holds the field tables, comparison_codec.hpp the entry points):
// camelCase members written in the order of the structs below, optional members left out when
// absent (absent or null when read), unknown members refused except in MetricRange, a member given
// twice refused. `routes` and `routeLabels` are written with their keys in ascending byte order.
// Limits are not checked while reading: that is comparison_validation.hpp.

#include "common/uuid.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wexo::comparison {

enum class RuntimeComparisonStatus { completed, failed };
enum class RuntimeComparisonRunOutcome { passed, failed };

// Repeated timings of one run, in milliseconds. Unknown members are skipped when read.
struct MetricRange {
  std::uint64_t median = 0;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  std::uint32_t samples = 0;

  friend bool operator==(const MetricRange&, const MetricRange&) = default;
};

// The machine that ran the benchmark.
struct RuntimeComparisonDevice {
  std::string architecture;
  std::optional<std::string> backend;
  std::optional<std::string> os;

  friend bool operator==(const RuntimeComparisonDevice&, const RuntimeComparisonDevice&) = default;
};

// One measured route combination.
struct RuntimeComparisonRunUpload {
  Uuid id;
  std::string combination_id;
  std::string label;
  std::string rule;
  std::map<std::string, std::string> routes;        // route binding id -> provider key
  std::map<std::string, std::string> route_labels;  // route binding id -> display label
  RuntimeComparisonRunOutcome outcome = RuntimeComparisonRunOutcome::failed;
  std::optional<std::uint64_t> first_total_ms;
  std::optional<bool> first_run_cold;
  std::optional<bool> repeat_runs_resident;
  std::optional<MetricRange> repeat_total;
  std::optional<MetricRange> repeat_ttft;
  std::optional<double> tokens_per_second;
  std::optional<double> first_process_cpu_percent;
  std::optional<double> process_cpu_percent;
  std::optional<std::uint64_t> peak_rss_bytes;
  std::optional<std::string> error;

  friend bool operator==(const RuntimeComparisonRunUpload&, const RuntimeComparisonRunUpload&) = default;
};

struct RuntimeComparisonUpload {
  Uuid id;
  Uuid deployment_id;
  RuntimeComparisonStatus status = RuntimeComparisonStatus::failed;
  std::optional<std::string> recommendation;  // the combination id of a passing run
  bool not_exhaustive = false;
  bool sequential_replay = false;
  std::uint32_t corpus_agents = 0;
  std::uint32_t configured_models = 0;
  std::uint32_t tested_models = 0;
  std::uint32_t passed_models = 0;
  RuntimeComparisonDevice device;
  std::uint64_t started_at_ms = 0;
  std::optional<std::uint64_t> completed_at_ms;
  std::uint64_t monotonic_duration_ms = 0;
  std::vector<RuntimeComparisonRunUpload> runs;

  friend bool operator==(const RuntimeComparisonUpload&, const RuntimeComparisonUpload&) = default;
};

// The Server's reply to an upload: the id of the stored comparison.
struct UploadedRuntimeComparison {
  Uuid comparison_id;

  friend bool operator==(const UploadedRuntimeComparison&, const UploadedRuntimeComparison&) = default;
};

}  // namespace wexo::comparison
