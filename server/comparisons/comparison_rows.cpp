/*
 * Carries route maps and run rows between database cells and the stored records. The route map
 * conversions are layered on those for Json, so a map is bound and read however a Json value is,
 * with a check of its shape added on reading. Failures are returned as SqlError values.
 */
#include "server/comparisons/comparison_rows.hpp"

#include <utility>

namespace wexo::sql {

using server::comparisons::RouteMap;
using server::comparisons::StoredComparisonRun;

// An empty map is bound as {}, which from_cell reads back as an empty map.
Param SqlType<RouteMap>::to_param(const RouteMap& map) {
  Json object = Json::object();
  for (const auto& [key, value] : map.entries) object[key] = value;
  return SqlType<Json>::to_param(object);
}

// {"a":"x"} gives one entry, while ["x"] and {"a":1} are decode errors: one bad member rejects the
// whole map, and nothing is converted to a string.
Result<RouteMap, SqlError> SqlType<RouteMap>::from_cell(const Cell& cell) {
  WEXO_TRY(const Json value, SqlType<Json>::from_cell(cell));
  if (!value.is_object()) return unexpected(SqlError::make(ErrorKind::decode, "route map is not a JSON object"));
  RouteMap map;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) {
      return unexpected(SqlError::make(ErrorKind::decode, "route map holds a value that is not a string"));
    }
    map.entries.emplace(key, member.get<std::string>());
  }
  return map;
}

// Written by hand because the metrics sit in a nested struct, which a plain member pointer of the
// run, as used in the column lists of the other rows, cannot reach.
Result<StoredComparisonRun, SqlError> RowTraits<StoredComparisonRun>::decode(const Row& row) {
  StoredComparisonRun run;
  std::optional<SqlError> failure;
  // After the first failure the remaining calls do nothing, so the error returned is that of the
  // first bad column in the order read below.
  auto read = [&](auto& slot, std::string_view name) {
    if (failure) return;
    // The slot's own type, stripped of its reference, selects the decoder, so changing a field's
    // type in the struct also changes how its column is read.
    auto value = row.get<std::decay_t<decltype(slot)>>(name);
    if (value) {
      slot = std::move(value).value();
    } else {
      failure = std::move(value).error();
    }
  };
  read(run.id, "id");
  read(run.comparison_id, "comparison_id");
  read(run.combination_id, "combination_id");
  read(run.label, "label");
  read(run.rule, "rule");
  read(run.routes, "routes");
  read(run.route_labels, "route_labels");
  read(run.outcome, "outcome");
  read(run.metrics.first_total_ms, "first_total_ms");
  read(run.first_run_cold, "first_run_cold");
  read(run.repeat_runs_resident, "repeat_runs_resident");
  read(run.metrics.repeat_total_median_ms, "repeat_total_median_ms");
  read(run.metrics.repeat_total_min_ms, "repeat_total_min_ms");
  read(run.metrics.repeat_total_max_ms, "repeat_total_max_ms");
  read(run.metrics.repeat_total_samples, "repeat_total_samples");
  read(run.metrics.repeat_ttft_median_ms, "repeat_ttft_median_ms");
  read(run.metrics.repeat_ttft_min_ms, "repeat_ttft_min_ms");
  read(run.metrics.repeat_ttft_max_ms, "repeat_ttft_max_ms");
  read(run.metrics.repeat_ttft_samples, "repeat_ttft_samples");
  read(run.tokens_per_second, "tokens_per_second");
  read(run.first_process_cpu_percent, "first_process_cpu_percent");
  read(run.process_cpu_percent, "process_cpu_percent");
  read(run.metrics.peak_rss_bytes, "peak_rss_bytes");
  read(run.error, "error");
  // Checked once after all the reads, so a partly filled run is not returned.
  if (failure) return unexpected(std::move(*failure));
  return run;
}

}  // namespace wexo::sql
