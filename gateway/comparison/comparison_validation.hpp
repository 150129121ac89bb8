#pragma once
// The limits a runtime comparison meets before the gateway sends it and when the Server receives
// it. Pure functions: they read the record, change nothing, and give the first broken rule as its
// message text.
//
//   if (auto checked = validate_comparison_record(upload); !checked) return checked.error();

#include "common/result.hpp"
#include "gateway/comparison/comparison_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::comparison {

inline constexpr std::uint32_t kMaxCorpusAgents = 128;
inline constexpr std::uint32_t kMaxConfiguredModels = 512;
inline constexpr std::size_t kMaxComparisonRuns = 8;
inline constexpr std::size_t kMaxRunRoutes = 128;
inline constexpr std::uint64_t kMaxRunRouteBytes = 32'768;
inline constexpr std::uint64_t kComparisonWindowMs = 86'400'000;  // 24 hours
inline constexpr std::uint32_t kMaxMetricSamples = 64;
inline constexpr std::uint32_t kPassingRepeatSamples = 3;
inline constexpr double kMaxTokensPerSecond = 1'000'000'000.0;
inline constexpr double kMaxCpuPercent = 1'000'000.0;
inline constexpr std::uint64_t kMaxTimestampMs = 9'223'372'036'854'775'807ULL;  // 2^63 - 1

// The whole record, rules in this order: corpus size, model counts, device texts, start time,
// completion time present and in range, both duration windows, number of runs, a run for a
// completed comparison, then each run (its own rules, unique ids, the first run's route keys), and
// last the recommendation.
Result<void, std::string> validate_comparison_record(const RuntimeComparisonUpload& upload);

// One run: texts, routes, route labels, timings, token rate, CPU, memory, error and outcome.
Result<void, std::string> validate_comparison_run(const RuntimeComparisonRunUpload& run);

// "<label> is invalid" unless the text, without Unicode white space at both ends, is 1 to
// `max_bytes` bytes of UTF-8 without control characters (U+0000-U+001F, U+007F-U+009F).
Result<void, std::string> check_comparison_text(std::string_view label, std::string_view value, std::size_t max_bytes);

// At most 24 hours, else "comparison duration exceeds the supported window".
Result<void, std::string> check_comparison_duration_ms(std::uint64_t duration_ms);

// None, or a finite figure from 0 to 1,000,000; else "comparison process CPU is invalid".
Result<void, std::string> check_comparison_process_cpu(std::optional<double> cpu);

// Samples 1 to 64 and min <= median <= max, else "comparison metric range is invalid"; then max at
// most 24 hours, else "comparison duration exceeds the supported window".
Result<void, std::string> check_metric_range(const MetricRange& range);

// True when the text looks like it carries a credential: trimmed and with ASCII letters lowered, it
// starts with "data:", "bearer " or "basic ", or holds a credential marker ("authorization:",
// "api_key=", "token=", "password:", ...) or a token prefix of the system anywhere.
// The same rule as trace redaction (is_sensitive_text).
bool contains_sensitive_text(std::string_view text);

}  // namespace wexo::comparison
