#pragma once
// Runtime comparisons as the Server stores and shows them: the rows of `comparisons` and
// `comparison_runs` (decoded by column name in both dialects), the API records built from them, and
// the storage-ready evidence derived from an upload.
//
//   upload (wire) --build_comparison_evidence--> ComparisonEvidence --insert--> rows
//   rows --comparison_from_stored--> RuntimeComparison --serialize_comparison--> JSON

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"
#include "gateway/comparison/comparison_records.hpp"

namespace wexo::server::comparisons {

// A JSON object of strings, ordered by key: the `routes` and `route_labels` columns.
struct RouteMap {
  std::map<std::string, std::string> entries;
  bool operator==(const RouteMap&) const = default;
};

// `comparisons`, every column but content_hash and created_at.
struct StoredComparison {
  Uuid id;
  Uuid project_id;
  Uuid deployment_id;
  std::string gateway_id;
  std::string status;
  std::optional<std::string> recommendation;
  bool not_exhaustive = false;
  bool sequential_replay = false;
  std::int32_t corpus_agents = 0;
  std::int32_t configured_models = 0;
  std::int32_t tested_models = 0;
  std::int32_t passed_models = 0;
  std::string device_architecture;
  std::optional<std::string> device_backend;
  std::optional<std::string> device_os;
  std::int64_t monotonic_duration_ms = 0;
  Timestamp started_at;
  std::optional<Timestamp> completed_at;
};

// The integer metrics of one run in stored form; a range's four columns are all set or all none.
struct StoredRunMetrics {
  std::optional<std::int64_t> first_total_ms;
  std::optional<std::int64_t> repeat_total_median_ms;
  std::optional<std::int64_t> repeat_total_min_ms;
  std::optional<std::int64_t> repeat_total_max_ms;
  std::optional<std::int32_t> repeat_total_samples;
  std::optional<std::int64_t> repeat_ttft_median_ms;
  std::optional<std::int64_t> repeat_ttft_min_ms;
  std::optional<std::int64_t> repeat_ttft_max_ms;
  std::optional<std::int32_t> repeat_ttft_samples;
  std::optional<std::int64_t> peak_rss_bytes;
  bool operator==(const StoredRunMetrics&) const = default;
};

// `comparison_runs`, every column but position.
struct StoredComparisonRun {
  Uuid id;
  Uuid comparison_id;
  std::string combination_id;
  std::string label;
  std::string rule;
  RouteMap routes;
  RouteMap route_labels;
  std::string outcome;
  std::optional<bool> first_run_cold;
  std::optional<bool> repeat_runs_resident;
  StoredRunMetrics metrics;
  std::optional<double> tokens_per_second;
  std::optional<double> first_process_cpu_percent;
  std::optional<double> process_cpu_percent;
  std::optional<std::string> error;
};

// The API record of one run.
struct RuntimeComparisonRun {
  Uuid id;
  Uuid comparison_id;
  std::string combination_id;
  std::string label;
  std::string rule;
  std::map<std::string, std::string> routes;
  std::map<std::string, std::string> route_labels;
  std::string outcome;
  std::optional<std::uint64_t> first_total_ms;
  std::optional<bool> first_run_cold;
  std::optional<bool> repeat_runs_resident;
  std::optional<comparison::MetricRange> repeat_total;
  std::optional<comparison::MetricRange> repeat_ttft;
  std::optional<double> tokens_per_second;
  std::optional<double> first_process_cpu_percent;
  std::optional<double> process_cpu_percent;
  std::optional<std::uint64_t> peak_rss_bytes;
  std::optional<std::string> error;
};

// The API record of one comparison with its runs.
struct RuntimeComparison {
  Uuid id;
  Uuid project_id;
  Uuid deployment_id;
  std::string gateway_id;
  std::string status;
  std::optional<std::string> recommendation;
  bool not_exhaustive = false;
  bool sequential_replay = false;
  std::uint32_t corpus_agents = 0;
  std::uint32_t configured_models = 0;
  std::uint32_t tested_models = 0;
  std::uint32_t passed_models = 0;
  comparison::RuntimeComparisonDevice device;
  std::uint64_t monotonic_duration_ms = 0;
  Timestamp started_at;
  std::optional<Timestamp> completed_at;
  std::vector<RuntimeComparisonRun> runs;
};

// What an upload stores besides its own texts, booleans, doubles and route maps.
struct ComparisonEvidence {
  std::string content_hash;  // 64 lower-case hexadecimal digits
  Timestamp started_at;
  std::optional<Timestamp> completed_at;
  std::int64_t monotonic_duration_ms = 0;
  std::int32_t corpus_agents = 0;
  std::int32_t configured_models = 0;
  std::int32_t tested_models = 0;
  std::int32_t passed_models = 0;
  std::vector<StoredRunMetrics> runs;  // one per uploaded run, in upload order
};

// Who a stored comparison id belongs to.
struct StoredComparisonOwner {
  Uuid project_id;
  Uuid deployment_id;
  std::string gateway_id;
  std::string content_hash;
};

}  // namespace wexo::server::comparisons

// A route map binds as a JSON object and reads from one whose values are all strings; anything else
// is a decoding error of the row.
template <>
struct wexo::sql::SqlType<wexo::server::comparisons::RouteMap> {
  static Param to_param(const wexo::server::comparisons::RouteMap& map);
  static Result<wexo::server::comparisons::RouteMap, SqlError> from_cell(const Cell& cell);
};

template <>
struct wexo::sql::RowTraits<wexo::server::comparisons::StoredComparison> {
  using R = wexo::server::comparisons::StoredComparison;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("deployment_id", &R::deployment_id),
                                             column("gateway_id", &R::gateway_id),
                                             column("status", &R::status),
                                             column("recommendation", &R::recommendation),
                                             column("not_exhaustive", &R::not_exhaustive),
                                             column("sequential_replay", &R::sequential_replay),
                                             column("corpus_agents", &R::corpus_agents),
                                             column("configured_models", &R::configured_models),
                                             column("tested_models", &R::tested_models),
                                             column("passed_models", &R::passed_models),
                                             column("device_architecture", &R::device_architecture),
                                             column("device_backend", &R::device_backend),
                                             column("device_os", &R::device_os),
                                             column("monotonic_duration_ms", &R::monotonic_duration_ms),
                                             column("started_at", &R::started_at),
                                             column("completed_at", &R::completed_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::comparisons::StoredComparisonRun> {
  using R = wexo::server::comparisons::StoredComparisonRun;
  static Result<R, SqlError> decode(const Row& row);
};

template <>
struct wexo::sql::RowTraits<wexo::server::comparisons::StoredComparisonOwner> {
  using R = wexo::server::comparisons::StoredComparisonOwner;
  static constexpr auto columns =
      std::tuple{column("project_id", &R::project_id), column("deployment_id", &R::deployment_id),
                 column("gateway_id", &R::gateway_id), column("content_hash", &R::content_hash)};
};
