#pragma once
// The comparison record as the Dashboard history receives it.
//
//   auto upload = build_comparison_upload(record, deployment.deployment_id);
//   if (!upload) record.message = comparison_skip_message(upload.error());
//
// Every run gets a fresh id; labels and rules are collapsed to their upload sizes; run errors are
// redacted; every route needs a display label.

#include <map>
#include <string>
#include <string_view>

#include "cli/benchmark/comparison_record.hpp"
#include "common/result.hpp"
#include "gateway/comparison/comparison_records.hpp"

namespace wexo::benchmark {

// The processor and operating system names of this build ("x86_64", "linux").
std::string_view build_architecture();
std::string_view build_os();

// Route key -> display label for every route of the combination, or "route <key> has no display
// label" for the first key (in key order) the table lacks.
Result<std::map<std::string, std::string>, std::string> route_display_labels(
    const gateway::RouteMap& routes, const std::map<std::string, std::string>& route_labels);

// One measured combination as a run of the upload.
Result<comparison::RuntimeComparisonRunUpload, std::string> comparison_run_upload(
    const comparison::CombinationMeasurement& run, const ComparisonRecord& record);

// The counts must fit the upload's 32-bit fields; the first run that fails stops the build.
Result<comparison::RuntimeComparisonUpload, std::string> build_comparison_upload(const ComparisonRecord& record,
                                                                                 const Uuid& deployment_id);

// "Comparison completed locally; Dashboard history upload was skipped: <error>", the error redacted.
std::string comparison_skip_message(std::string_view error);

}  // namespace wexo::benchmark
