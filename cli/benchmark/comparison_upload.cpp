/*
 * Translates a ComparisonRecord into the upload structure, or refuses with a text instead of
 * giving a partial one. build_comparison_upload checks the counts, then converts each run through
 * comparison_run_upload, which resolves its labels through route_display_labels; an error from
 * either level goes straight up to the caller. Nothing here does network work, and the record is
 * only read.
 */
#include "cli/benchmark/comparison_upload.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "cli/benchmark/bounded_text.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"

namespace wexo::benchmark {
namespace {

using Failure = Unexpected<std::string>;

constexpr std::size_t kLabelBytes = 128;
constexpr std::size_t kRuleBytes = 512;

// 4294967295 still fits; 4294967296 does not, and the casts further down would turn it into 0.
bool fits_u32(std::uint64_t count) { return count <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

// The preprocessor picks the name, so it tells what the program was built for, not what machine it
// is running on.
std::string_view build_architecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::string_view build_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

Result<std::map<std::string, std::string>, std::string> route_display_labels(
    const gateway::RouteMap& routes, const std::map<std::string, std::string>& route_labels) {
  std::map<std::string, std::string> labels;
  // Only labels the routes use are copied; further entries in the table are ignored. An empty
  // route map gives an empty result, not an error.
  for (const auto& [key, provider] : routes) {
    const auto found = route_labels.find(key);
    if (found == route_labels.end()) return Failure(fmt::format("route {} has no display label", key));
    labels.emplace(key, found->second);
  }
  return labels;
}

Result<comparison::RuntimeComparisonRunUpload, std::string> comparison_run_upload(
    const comparison::CombinationMeasurement& run, const ComparisonRecord& record) {
  // Labels come first because they are the one part that can refuse the run; nothing below returns
  // an error.
  auto labels = route_display_labels(run.combination.routes, record.route_labels);
  if (!labels) return Failure(std::move(labels).error());
  comparison::RuntimeComparisonRunUpload upload;
  upload.id = Uuid::new_v4();
  upload.combination_id = run.combination.id;
  // The fallback texts apply when the collapse yields no value, so label and rule are set either
  // way.
  upload.label = collapse_whitespace_bounded(run.combination.label, kLabelBytes).value_or("measured combination");
  upload.rule =
      collapse_whitespace_bounded(run.combination.rule, kRuleBytes).value_or("generated from passing local candidates");
  upload.routes = run.combination.routes;
  upload.route_labels = std::move(labels).value();
  upload.outcome =
      run.error ? comparison::RuntimeComparisonRunOutcome::failed : comparison::RuntimeComparisonRunOutcome::passed;
  upload.first_total_ms = run.first_total_ms;
  upload.first_run_cold = run.first_run_cold;
  upload.repeat_runs_resident = run.repeat_runs_resident;
  upload.repeat_total = run.repeat_total;
  upload.repeat_ttft = run.repeat_ttft;
  upload.tokens_per_second = run.tokens_per_second;
  upload.first_process_cpu_percent = run.first_process_cpu_percent;
  upload.process_cpu_percent = run.process_cpu_percent;
  upload.peak_rss_bytes = run.peak_rss_bytes;
  // The outcome above and this text both depend on run.error, so a passed run gets no error text.
  // Redaction is applied here whether or not the error was redacted earlier.
  if (run.error) upload.error = telemetry::redact_provider_error(*run.error);
  return upload;
}

Result<comparison::RuntimeComparisonUpload, std::string> build_comparison_upload(const ComparisonRecord& record,
                                                                                 const Uuid& deployment_id) {
  const comparison::CandidateCoverage& coverage = record.coverage;
  // These checks must stay ahead of the casts to 32 bits below, which would silently drop the high
  // bits.
  if (!fits_u32(record.corpus_agents)) return Failure("comparison corpus count exceeds the upload contract");
  if (!fits_u32(coverage.configured_models)) return Failure("configured model count exceeds the upload contract");
  if (!fits_u32(coverage.tested_models)) return Failure("tested model count exceeds the upload contract");
  if (!fits_u32(coverage.passed_models)) return Failure("passing model count exceeds the upload contract");

  comparison::RuntimeComparisonUpload upload;
  for (const comparison::CombinationMeasurement& run : record.runs) {
    auto built = comparison_run_upload(run, record);
    if (!built) return Failure(std::move(built).error());
    upload.runs.push_back(std::move(built).value());
  }
  // The upload keeps the record's id while its runs get new ones, so building twice from one
  // record changes the run ids but not this one.
  upload.id = record.id;
  upload.deployment_id = deployment_id;
  upload.status = comparison::RuntimeComparisonStatus::completed;
  upload.recommendation = record.recommendation;
  // Both flags are constants of the upload; the record's fields of the same names are not read.
  upload.not_exhaustive = true;
  upload.sequential_replay = true;
  upload.corpus_agents = static_cast<std::uint32_t>(record.corpus_agents);
  upload.configured_models = static_cast<std::uint32_t>(coverage.configured_models);
  upload.tested_models = static_cast<std::uint32_t>(coverage.tested_models);
  upload.passed_models = static_cast<std::uint32_t>(coverage.passed_models);
  upload.device =
      comparison::RuntimeComparisonDevice{std::string(build_architecture()), record.backend, std::string(build_os())};
  upload.started_at_ms = record.started_at_ms;
  upload.completed_at_ms = record.completed_at_ms;
  upload.monotonic_duration_ms = record.monotonic_duration_ms;
  return upload;
}

std::string comparison_skip_message(std::string_view error) {
  return fmt::format("Comparison completed locally; Dashboard history upload was skipped: {}",
                     telemetry::redact_provider_error(error));
}

}  // namespace wexo::benchmark
