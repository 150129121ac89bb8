/*
 * Checks a comparison record rule by rule and stops at the first one broken, returning its text.
 * The walk goes from the record's own counts, texts and times to its runs, each of which passes
 * through validate_comparison_run, and ends with the recommendation, which refers back to those
 * runs. The checks share no state, so their order mostly decides which message a record with
 * several faults gets. A few steps do rely on earlier ones, such as the subtraction of timestamps
 * and the search for the recommended run.
 */
#include "gateway/comparison/comparison_validation.hpp"

#include "common/text/credential_markers.hpp"
#include "common/text/unicode.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

namespace wexo::comparison {
namespace {

constexpr std::string_view kWindowExceeded = "comparison duration exceeds the supported window";
constexpr std::string_view kMissingTotals = "passing comparison run is missing measured totals";

Result<void, std::string> fail(std::string_view message) { return unexpected(std::string(message)); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Adds without wrapping: the total sticks at the largest value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing b with the room left avoids computing a sum that wraps: with a five below the
  // maximum and b = 10, 10 > 5 holds and the maximum is returned.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// NaN, both infinities and negative figures fail; 0 and max themselves pass.
bool finite_within(double value, double max) { return std::isfinite(value) && value >= 0.0 && value <= max; }

// Walking both maps in step works because std::map iterates in key order, so equal key sets meet
// pair by pair. The size test must come first: the loop watches only the end of a, and a shorter b
// would be read past its end. Values are ignored.
bool same_keys(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first) return false;
  }
  return true;
}

// An absent value passes, but one that is present and blank fails like a required text.
Result<void, std::string> check_optional_text(std::string_view label, const std::optional<std::string>& value,
                                              std::size_t max_bytes) {
  if (!value) return {};
  return check_comparison_text(label, *value, max_bytes);
}

Result<void, std::string> check_routes(const RuntimeComparisonRunUpload& run) {
  if (run.routes.empty() || run.routes.size() > kMaxRunRoutes) {
    return unexpected(fmt::format("comparison run routes must contain between 1 and {} entries", kMaxRunRoutes));
  }
  std::uint64_t total = 0;
  for (const auto& [key, provider] : run.routes) {
    WEXO_CHECK(check_comparison_text("comparison route", key, 128));
    WEXO_CHECK(check_comparison_text("comparison provider", provider, 128));
    // These are the sizes of the raw strings, while the 128-byte limits apply to trimmed text. 128
    // routes of 128 + 128 bytes give exactly 32,768, which passes, so it takes white space around
    // keys or providers to exceed the total.
    total = saturating_add(saturating_add(total, key.size()), provider.size());
  }
  if (total > kMaxRunRouteBytes) return fail("comparison routes are too large");
  if (!same_keys(run.routes, run.route_labels)) return fail("comparison route labels must match route binding IDs");
  // The label keys need no text check: they equal the route keys, which passed above.
  for (const auto& [key, label] : run.route_labels) {
    WEXO_CHECK(check_comparison_text("comparison route label", label, 128));
  }
  return {};
}

Result<void, std::string> check_measurements(const RuntimeComparisonRunUpload& run) {
  if (run.first_total_ms) WEXO_CHECK(check_comparison_duration_ms(*run.first_total_ms));
  // Any count from 1 to 64 samples is accepted here, so a failed run may report one or two
  // repeats; check_outcome sets the exact count for a passing run.
  if (run.repeat_total) WEXO_CHECK(check_metric_range(*run.repeat_total));
  if (run.repeat_ttft) WEXO_CHECK(check_metric_range(*run.repeat_ttft));
  if (run.tokens_per_second && !finite_within(*run.tokens_per_second, kMaxTokensPerSecond)) {
    return fail("comparison token rate is invalid");
  }
  WEXO_CHECK(check_comparison_process_cpu(run.first_process_cpu_percent));
  WEXO_CHECK(check_comparison_process_cpu(run.process_cpu_percent));
  if (run.peak_rss_bytes && *run.peak_rss_bytes > kMaxTimestampMs) return fail("comparison peak RSS is invalid");
  return {};
}

Result<void, std::string> check_outcome(const RuntimeComparisonRunUpload& run) {
  const bool passed = run.outcome == RuntimeComparisonRunOutcome::passed;
  // Error and outcome must agree: a run with an error cannot be a passed one, and a run without an
  // error must be.
  if (run.error) {
    WEXO_CHECK(check_comparison_text("comparison error", *run.error, 512));
    if (contains_sensitive_text(*run.error)) return fail("comparison error contains sensitive data");
    if (passed) return fail(kMissingTotals);
    return {};
  }
  if (!passed) return fail("failed comparison run must include a bounded error");
  // This test also guards the dereference of repeat_total below. The other figures stay optional
  // even for a passing run.
  if (!run.first_total_ms || !run.repeat_total) return fail(kMissingTotals);
  if (run.repeat_total->samples != kPassingRepeatSamples) {
    return unexpected(
        fmt::format("passing comparison run must include exactly {} repeat samples", kPassingRepeatSamples));
  }
  return {};
}

Result<void, std::string> check_record_times(const RuntimeComparisonUpload& upload) {
  if (upload.started_at_ms == 0 || upload.started_at_ms > kMaxTimestampMs) {
    return fail("comparison start timestamp is invalid");
  }
  if (!upload.completed_at_ms) return fail("comparison completion timestamp is required");
  const std::uint64_t completed = *upload.completed_at_ms;
  if (completed > kMaxTimestampMs || completed < upload.started_at_ms) {
    return fail("comparison completion timestamp is invalid");
  }
  // The unsigned subtraction relies on the test above that completion is not before the start;
  // otherwise it would wrap to a huge value. A start of 1,000 and a completion of 86,401,000
  // differ by exactly 86,400,000 and pass, one millisecond more fails. The two durations are not
  // compared with each other.
  if (upload.monotonic_duration_ms > kComparisonWindowMs || completed - upload.started_at_ms > kComparisonWindowMs) {
    return fail(kWindowExceeded);
  }
  return {};
}

Result<void, std::string> check_runs(const RuntimeComparisonUpload& upload) {
  if (upload.runs.size() > kMaxComparisonRuns) {
    return unexpected(fmt::format("comparison must contain at most {} runs", kMaxComparisonRuns));
  }
  if (upload.status == RuntimeComparisonStatus::completed && upload.runs.empty()) {
    return fail("completed comparison must contain at least one run");
  }
  std::set<Uuid> run_ids;
  // The views point into upload.runs, which outlives this set. Ids are compared byte for byte, so
  // surrounding white space makes two ids different even though the text check ignores it.
  std::set<std::string_view> combination_ids;
  for (const auto& run : upload.runs) {
    WEXO_CHECK(validate_comparison_run(run));
    if (!run_ids.insert(run.id).second || !combination_ids.insert(run.combination_id).second) {
      return fail("comparison run identifiers must be unique");
    }
    if (!same_keys(run.routes, upload.runs.front().routes)) return fail("comparison runs must cover the same routes");
  }
  return {};
}

// Combination ids are already known to be unique when this runs, so at most one run can match. A
// recommendation in a record without runs fails.
Result<void, std::string> check_recommendation(const RuntimeComparisonUpload& upload) {
  if (!upload.recommendation) return {};
  WEXO_CHECK(check_comparison_text("recommendation", *upload.recommendation, 128));
  bool names_passing_run = false;
  for (const auto& run : upload.runs) {
    names_passing_run = names_passing_run || (run.combination_id == *upload.recommendation &&
                                              run.outcome == RuntimeComparisonRunOutcome::passed);
  }
  if (!names_passing_run) return fail("comparison recommendation must identify a passing run");
  if (upload.status == RuntimeComparisonStatus::failed) return fail("failed comparison cannot have a recommendation");
  return {};
}

}  // namespace

Result<void, std::string> check_comparison_text(std::string_view label, std::string_view value, std::size_t max_bytes) {
  const std::string_view text = trim_whitespace(value);
  bool valid = !text.empty() && text.size() <= max_bytes;
  // The loop has no step of its own: decode_utf8 moves pos past the character it read. A tab or
  // line break inside the text fails, while one at either end is already trimmed. The limit counts
  // bytes, so 64 two-byte characters fill 128.
  for (std::size_t pos = 0; valid && pos < text.size();) {
    const std::optional<char32_t> c = decode_utf8(text, pos);
    valid = c.has_value() && !is_control(*c);
  }
  if (!valid) return unexpected(fmt::format("{} is invalid", label));
  return {};
}

Result<void, std::string> check_metric_range(const MetricRange& range) {
  if (range.samples == 0 || range.samples > kMaxMetricSamples || range.min > range.median || range.median > range.max) {
    return fail("comparison metric range is invalid");
  }
  // With min <= median <= max established, checking max alone bounds all three.
  return check_comparison_duration_ms(range.max);
}

bool contains_sensitive_text(std::string_view text) { return is_sensitive_text(text); }

Result<void, std::string> validate_comparison_run(const RuntimeComparisonRunUpload& run) {
  WEXO_CHECK(check_comparison_text("combination id", run.combination_id, 128));
  WEXO_CHECK(check_comparison_text("comparison label", run.label, 128));
  WEXO_CHECK(check_comparison_text("comparison rule", run.rule, 512));
  WEXO_CHECK(check_routes(run));
  WEXO_CHECK(check_measurements(run));
  return check_outcome(run);
}

Result<void, std::string> check_comparison_duration_ms(std::uint64_t duration_ms) {
  if (duration_ms > kComparisonWindowMs) return fail(kWindowExceeded);
  return {};
}

Result<void, std::string> check_comparison_process_cpu(std::optional<double> cpu) {
  if (cpu && !finite_within(*cpu, kMaxCpuPercent)) return fail("comparison process CPU is invalid");
  return {};
}

Result<void, std::string> validate_comparison_record(const RuntimeComparisonUpload& upload) {
  if (upload.corpus_agents > kMaxCorpusAgents) {
    return unexpected(fmt::format("comparison corpus must contain at most {} agents", kMaxCorpusAgents));
  }
  // The counts must nest: passed <= tested <= configured <= 512. With 10 configured and 8 tested,
  // 9 passed is refused. They are not compared with the number of runs.
  if (upload.configured_models > kMaxConfiguredModels || upload.tested_models > upload.configured_models ||
      upload.passed_models > upload.tested_models) {
    return fail("comparison model coverage is invalid");
  }
  WEXO_CHECK(check_comparison_text("device architecture", upload.device.architecture, 64));
  WEXO_CHECK(check_optional_text("device backend", upload.device.backend, 128));
  WEXO_CHECK(check_optional_text("device OS", upload.device.os, 64));
  WEXO_CHECK(check_record_times(upload));
  WEXO_CHECK(check_runs(upload));
  return check_recommendation(upload);
}

}  // namespace wexo::comparison
