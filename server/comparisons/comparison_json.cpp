/*
 * Turns the API records into ordered JSON trees and those trees into text. The builders nest: the
 * list builder calls the one for a comparison, which calls the one for a run, and each serialize
 * function writes the tree of its matching builder. A member added to a builder therefore shows up
 * in both the tree and the text, at every level above it.
 */
#include "server/comparisons/comparison_json.hpp"

#include <cstdint>
#include <map>
#include <optional>

#include "common/json/writer.hpp"
#include "common/time/rfc3339.hpp"

namespace wexo::server::comparisons {

namespace {

// Tests presence, not truth: an optional holding false or 0 is written as false or 0, and only an
// empty one becomes null. Both arms are wrapped in OrderedJson because the conditional needs one
// common type.
template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Times need their own helper because they are written as text through format_rfc3339, not handed
// to OrderedJson directly.
OrderedJson time_or_null(const std::optional<Timestamp>& at) {
  return at ? OrderedJson(format_rfc3339(*at)) : OrderedJson(nullptr);
}

// An empty map gives {} and not null, since the result starts out as an object.
OrderedJson route_map_json(const std::map<std::string, std::string>& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : map) out[key] = value;  // the map's order is ascending
  return out;
}

// A range is present as a whole or not at all, so an absent one is a single null in place of the
// object. A median of 120 with bounds 100 and 150 over 3 samples gives
// {"median":120,"min":100,"max":150,"samples":3}.
OrderedJson range_json(const std::optional<comparison::MetricRange>& range) {
  if (!range) return nullptr;
  OrderedJson out = OrderedJson::object();
  out["median"] = range->median;
  out["min"] = range->min;
  out["max"] = range->max;
  out["samples"] = range->samples;
  return out;
}

// A missing key, not null, marks an unknown backend or os here, so or_null must not be used: a
// device with only the architecture "arm64" gives {"architecture":"arm64"}.
OrderedJson device_json(const comparison::RuntimeComparisonDevice& device) {
  OrderedJson out = OrderedJson::object();
  out["architecture"] = device.architecture;
  if (device.backend) out["backend"] = *device.backend;
  if (device.os) out["os"] = *device.os;
  return out;
}

}  // namespace

// The order of the assignments is the order of the members in the output, so moving a line changes
// the text that is sent.
OrderedJson comparison_run_json(const RuntimeComparisonRun& run) {
  OrderedJson out = OrderedJson::object();
  out["id"] = run.id.to_string();
  out["comparisonId"] = run.comparison_id.to_string();
  out["combinationId"] = run.combination_id;
  out["label"] = run.label;
  out["rule"] = run.rule;
  out["routes"] = route_map_json(run.routes);
  out["routeLabels"] = route_map_json(run.route_labels);
  out["outcome"] = run.outcome;
  out["firstTotalMs"] = or_null(run.first_total_ms);
  out["firstRunCold"] = or_null(run.first_run_cold);
  out["repeatRunsResident"] = or_null(run.repeat_runs_resident);
  out["repeatTotal"] = range_json(run.repeat_total);
  out["repeatTtft"] = range_json(run.repeat_ttft);
  out["tokensPerSecond"] = or_null(run.tokens_per_second);
  out["firstProcessCpuPercent"] = or_null(run.first_process_cpu_percent);
  out["processCpuPercent"] = or_null(run.process_cpu_percent);
  out["peakRssBytes"] = or_null(run.peak_rss_bytes);
  out["error"] = or_null(run.error);
  return out;
}

// The runs are gathered first but attached last, which keeps "runs" as the final member; the
// finished array is then moved in, not copied.
OrderedJson comparison_json(const RuntimeComparison& comparison) {
  OrderedJson runs = OrderedJson::array();
  for (const RuntimeComparisonRun& run : comparison.runs) runs.push_back(comparison_run_json(run));
  OrderedJson out = OrderedJson::object();
  out["id"] = comparison.id.to_string();
  out["projectId"] = comparison.project_id.to_string();
  out["deploymentId"] = comparison.deployment_id.to_string();
  out["gatewayId"] = comparison.gateway_id;
  out["status"] = comparison.status;
  out["recommendation"] = or_null(comparison.recommendation);
  out["notExhaustive"] = comparison.not_exhaustive;
  out["sequentialReplay"] = comparison.sequential_replay;
  out["corpusAgents"] = comparison.corpus_agents;
  out["configuredModels"] = comparison.configured_models;
  out["testedModels"] = comparison.tested_models;
  out["passedModels"] = comparison.passed_models;
  out["device"] = device_json(comparison.device);
  out["monotonicDurationMs"] = comparison.monotonic_duration_ms;
  out["startedAt"] = format_rfc3339(comparison.started_at);
  out["completedAt"] = time_or_null(comparison.completed_at);
  out["runs"] = std::move(runs);
  return out;
}

// With no comparisons the answer is {"comparisons":[]}, because the list is created as an array
// before the loop.
OrderedJson comparison_list_json(std::span<const RuntimeComparison> comparisons) {
  OrderedJson list = OrderedJson::array();
  for (const RuntimeComparison& comparison : comparisons) list.push_back(comparison_json(comparison));
  OrderedJson out = OrderedJson::object();
  out["comparisons"] = std::move(list);
  return out;
}

std::string serialize_comparison_run(const RuntimeComparisonRun& run) {
  return json::write_json(comparison_run_json(run));
}
std::string serialize_comparison(const RuntimeComparison& comparison) {
  return json::write_json(comparison_json(comparison));
}
std::string serialize_comparison_list(std::span<const RuntimeComparison> comparisons) {
  return json::write_json(comparison_list_json(comparisons));
}

}  // namespace wexo::server::comparisons
