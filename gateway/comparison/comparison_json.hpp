/*
 * Ties each comparison record and enum to its JSON form by specializing the codec's traits. A
 * fields tuple pairs each JSON key with a struct member, and the one table serves both writing and
 * reading, so the two directions stay in step. Nested members go through their own specializations
 * here: an upload reaches its device and runs, and a run reaches its metric ranges. Table order
 * sets the order of the written members and the array positions, so moving an entry changes the
 * encoded bytes.
 */
#pragma once
// Field tables of the comparison records (comparison_records.hpp) for the JSON record codec.
// Include this only where a record is nested in another record; everyone else goes through
// comparison_codec.hpp.
//
// Array forms: an upload holds all 15 values (null for an absent recommendation or completion
// time); a run holds 7 to 17 (the optional ones at the end may be left off); a device 1 to 3; a
// metric range exactly 4.

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "gateway/comparison/comparison_records.hpp"

#include <array>
#include <string_view>
#include <tuple>

namespace wexo::json {

// These words are what the JSON carries. Renaming an enumerator leaves the text alone, but
// changing a word breaks exchange with a peer that still uses the old one.
template <>
struct EnumTraits<comparison::RuntimeComparisonStatus> {
  using S = comparison::RuntimeComparisonStatus;
  static constexpr std::array words = {word("completed", S::completed), word("failed", S::failed)};
};

template <>
struct EnumTraits<comparison::RuntimeComparisonRunOutcome> {
  using O = comparison::RuntimeComparisonRunOutcome;
  static constexpr std::array words = {word("passed", O::passed), word("failed", O::failed)};
};

template <>
struct RecordTraits<comparison::MetricRange> {
  using T = comparison::MetricRange;
  static constexpr std::string_view name = "MetricRange";
  // Only this record skips unknown members, so a peer may add a statistic to a range without
  // having the upload refused.
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("median", &T::median), field("min", &T::min), field("max", &T::max),
                                            field("samples", &T::samples)};
};

template <>
struct RecordTraits<comparison::RuntimeComparisonDevice> {
  using T = comparison::RuntimeComparisonDevice;
  static constexpr std::string_view name = "RuntimeComparisonDevice";
  // Array values are matched by position, so trailing entries can be left off only from the end:
  // ["arm64"] is enough, but giving os means filling the backend position too.
  static constexpr auto fields =
      std::tuple{field("architecture", &T::architecture), optional("backend", &T::backend).trailing(),
                 optional("os", &T::os).trailing()};
};

template <>
struct RecordTraits<comparison::RuntimeComparisonRunUpload> {
  using T = comparison::RuntimeComparisonRunUpload;
  static constexpr std::string_view name = "RuntimeComparisonRunUpload";
  // The seven required members come first so that the optional ones can all be trailing. An array
  // of 8 values ends with firstTotalMs, while one that carries error needs all 17 positions. A
  // required member added after outcome would break this layout.
  static constexpr auto fields =
      std::tuple{field("id", &T::id),
                 field("combinationId", &T::combination_id),
                 field("label", &T::label),
                 field("rule", &T::rule),
                 field("routes", &T::routes),
                 field("routeLabels", &T::route_labels),
                 field("outcome", &T::outcome),
                 optional("firstTotalMs", &T::first_total_ms).trailing(),
                 optional("firstRunCold", &T::first_run_cold).trailing(),
                 optional("repeatRunsResident", &T::repeat_runs_resident).trailing(),
                 optional("repeatTotal", &T::repeat_total).trailing(),
                 optional("repeatTtft", &T::repeat_ttft).trailing(),
                 optional("tokensPerSecond", &T::tokens_per_second).trailing(),
                 optional("firstProcessCpuPercent", &T::first_process_cpu_percent).trailing(),
                 optional("processCpuPercent", &T::process_cpu_percent).trailing(),
                 optional("peakRssBytes", &T::peak_rss_bytes).trailing(),
                 optional("error", &T::error).trailing()};
};

template <>
struct RecordTraits<comparison::RuntimeComparisonUpload> {
  using T = comparison::RuntimeComparisonUpload;
  static constexpr std::string_view name = "RuntimeComparisonUpload";
  // recommendation is 4th and completedAtMs 13th, each with required members after it, so neither
  // is marked trailing. In object form both may simply be absent.
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("deploymentId", &T::deployment_id),
                                            field("status", &T::status),
                                            optional("recommendation", &T::recommendation),
                                            field("notExhaustive", &T::not_exhaustive),
                                            field("sequentialReplay", &T::sequential_replay),
                                            field("corpusAgents", &T::corpus_agents),
                                            field("configuredModels", &T::configured_models),
                                            field("testedModels", &T::tested_models),
                                            field("passedModels", &T::passed_models),
                                            field("device", &T::device),
                                            field("startedAtMs", &T::started_at_ms),
                                            optional("completedAtMs", &T::completed_at_ms),
                                            field("monotonicDurationMs", &T::monotonic_duration_ms),
                                            field("runs", &T::runs)};
};

template <>
struct RecordTraits<comparison::UploadedRuntimeComparison> {
  using T = comparison::UploadedRuntimeComparison;
  static constexpr std::string_view name = "UploadedRuntimeComparison";
  // With no unknown_keys line, a reply holding more than this member is refused, so the Server
  // cannot extend its reply before the gateways know the new member.
  static constexpr auto fields = std::tuple{field("comparisonId", &T::comparison_id)};
};

}  // namespace wexo::json
