/*
 * Converts a comparison's numbers between unsigned types on the wire and in the API and signed
 * types in storage, refusing a value that a cast would change. On upload,
 * stored_run_metrics_from_upload turns one run into nullable columns. On reading,
 * comparison_from_stored converts the counts and passes each run through comparison_run_from_row.
 * Small helpers check before they cast, and WEXO_TRY hands the first failure to the caller, so no
 * half-converted result gets out.
 */
#include "server/comparisons/comparison_conversions.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace wexo::server::comparisons {

namespace {

// Both limits are held as unsigned values, so they compare with wire values without mixing signs:
// 9223372036854775807 and 2147483647.
constexpr std::uint64_t kInt64Limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint32_t kInt32Limit = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

// A missing value stays missing and does not become 0. The limit itself still passes; one more,
// 2^63, is refused, since its cast would give a negative number.
Result<std::optional<std::int64_t>, ApiError> stored_int64(std::optional<std::uint64_t> value) {
  if (!value) return std::optional<std::int64_t>();
  if (*value > kInt64Limit) return unexpected(ApiError::internal());
  return std::optional<std::int64_t>(static_cast<std::int64_t>(*value));
}

// The four nullable columns of one range. A default-made StoredRange has all of them empty, which
// is how an absent range is stored.
struct StoredRange {
  std::optional<std::int64_t> median;
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
  std::optional<std::int32_t> samples;
};

// All four values are checked before the first cast, so a range is converted whole or not at all.
Result<StoredRange, ApiError> stored_range(const std::optional<comparison::MetricRange>& range) {
  if (!range) return StoredRange{};
  if (range->median > kInt64Limit || range->min > kInt64Limit || range->max > kInt64Limit ||
      range->samples > kInt32Limit) {
    return unexpected(ApiError::internal());
  }
  return StoredRange{static_cast<std::int64_t>(range->median), static_cast<std::int64_t>(range->min),
                     static_cast<std::int64_t>(range->max), static_cast<std::int32_t>(range->samples)};
}

// The sign is tested before the cast: -1 would otherwise turn into 18446744073709551615.
Result<std::optional<std::uint64_t>, ApiError> api_uint64(std::optional<std::int64_t> value) {
  if (!value) return std::optional<std::uint64_t>();
  if (*value < 0) return unexpected(ApiError::internal());
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*value));
}

// All four set and none negative, or all four none.
Result<std::optional<comparison::MetricRange>, ApiError> api_range(std::optional<std::int64_t> median,
                                                                   std::optional<std::int64_t> min,
                                                                   std::optional<std::int64_t> max,
                                                                   std::optional<std::int32_t> samples) {
  // The median decides whether a range is there. Without it, a single other column is enough to
  // fail: no median but a min of 5 is Internal, not an empty range.
  if (!median) {
    if (min || max || samples) return unexpected(ApiError::internal());
    return std::optional<comparison::MetricRange>();
  }
  // The tests for presence come first and || stops at the first hit, so an empty optional is never
  // dereferenced.
  if (!min || !max || !samples || *median < 0 || *min < 0 || *max < 0 || *samples < 0) {
    return unexpected(ApiError::internal());
  }
  return std::optional<comparison::MetricRange>(
      comparison::MetricRange{static_cast<std::uint64_t>(*median), static_cast<std::uint64_t>(*min),
                              static_cast<std::uint64_t>(*max), static_cast<std::uint32_t>(*samples)});
}

Result<std::uint32_t, ApiError> api_count(std::int32_t count) {
  if (count < 0) return unexpected(ApiError::internal());
  return static_cast<std::uint32_t>(count);
}

}  // namespace

// Total and ttft go through the same StoredRange type, so the compiler would not notice if their
// fields were swapped here; keep each block to its own columns.
Result<StoredRunMetrics, ApiError> stored_run_metrics_from_upload(const comparison::RuntimeComparisonRunUpload& run) {
  StoredRunMetrics metrics;
  WEXO_TRY(metrics.first_total_ms, stored_int64(run.first_total_ms));
  WEXO_TRY(const StoredRange total, stored_range(run.repeat_total));
  metrics.repeat_total_median_ms = total.median;
  metrics.repeat_total_min_ms = total.min;
  metrics.repeat_total_max_ms = total.max;
  metrics.repeat_total_samples = total.samples;
  WEXO_TRY(const StoredRange ttft, stored_range(run.repeat_ttft));
  metrics.repeat_ttft_median_ms = ttft.median;
  metrics.repeat_ttft_min_ms = ttft.min;
  metrics.repeat_ttft_max_ms = ttft.max;
  metrics.repeat_ttft_samples = ttft.samples;
  WEXO_TRY(metrics.peak_rss_bytes, stored_int64(run.peak_rss_bytes));
  return metrics;
}

// `m` refers into `row`, so the metrics are converted before the strings are moved out. The moves
// leave row.metrics alone.
Result<RuntimeComparisonRun, ApiError> comparison_run_from_row(StoredComparisonRun row) {
  const StoredRunMetrics& m = row.metrics;
  RuntimeComparisonRun run;
  WEXO_TRY(run.first_total_ms, api_uint64(m.first_total_ms));
  WEXO_TRY(run.repeat_total,
           api_range(m.repeat_total_median_ms, m.repeat_total_min_ms, m.repeat_total_max_ms, m.repeat_total_samples));
  WEXO_TRY(run.repeat_ttft,
           api_range(m.repeat_ttft_median_ms, m.repeat_ttft_min_ms, m.repeat_ttft_max_ms, m.repeat_ttft_samples));
  WEXO_TRY(run.peak_rss_bytes, api_uint64(m.peak_rss_bytes));
  run.id = row.id;
  run.comparison_id = row.comparison_id;
  run.combination_id = std::move(row.combination_id);
  run.label = std::move(row.label);
  run.rule = std::move(row.rule);
  run.routes = std::move(row.routes.entries);
  run.route_labels = std::move(row.route_labels.entries);
  run.outcome = std::move(row.outcome);
  run.first_run_cold = row.first_run_cold;
  run.repeat_runs_resident = row.repeat_runs_resident;
  run.tokens_per_second = row.tokens_per_second;
  run.first_process_cpu_percent = row.first_process_cpu_percent;
  run.process_cpu_percent = row.process_cpu_percent;
  run.error = std::move(row.error);
  return run;
}

Result<RuntimeComparison, ApiError> comparison_from_stored(StoredComparison row,
                                                           std::vector<StoredComparisonRun> runs) {
  RuntimeComparison out;
  WEXO_TRY(out.corpus_agents, api_count(row.corpus_agents));
  WEXO_TRY(out.configured_models, api_count(row.configured_models));
  WEXO_TRY(out.tested_models, api_count(row.tested_models));
  WEXO_TRY(out.passed_models, api_count(row.passed_models));
  // Durations are 64 bits wide, so api_count does not fit; the same test is made here before the
  // cast.
  if (row.monotonic_duration_ms < 0) return unexpected(ApiError::internal());
  out.monotonic_duration_ms = static_cast<std::uint64_t>(row.monotonic_duration_ms);
  out.runs.reserve(runs.size());
  // Runs keep the order they came in. Each is moved from, so `runs` holds only emptied rows
  // afterwards.
  for (StoredComparisonRun& run : runs) {
    WEXO_TRY(RuntimeComparisonRun converted, comparison_run_from_row(std::move(run)));
    out.runs.push_back(std::move(converted));
  }
  out.id = row.id;
  out.project_id = row.project_id;
  out.deployment_id = row.deployment_id;
  out.gateway_id = std::move(row.gateway_id);
  out.status = std::move(row.status);
  out.recommendation = std::move(row.recommendation);
  out.not_exhaustive = row.not_exhaustive;
  out.sequential_replay = row.sequential_replay;
  // The device is filled by position: architecture, backend, os. Reordering the struct's fields
  // would mix them up silently.
  out.device = comparison::RuntimeComparisonDevice{std::move(row.device_architecture), std::move(row.device_backend),
                                                   std::move(row.device_os)};
  out.started_at = row.started_at;
  out.completed_at = row.completed_at;
  return out;
}

}  // namespace wexo::server::comparisons
