#include "cli/tui/view/display_text.hpp"

#include <fmt/format.h>

#include "cli/monitor/agent_monitor.hpp"
#include "cli/monitor/result_labels.hpp"
#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"

namespace wexo::tui::view {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

std::string duration_text(MonitorDuration duration) {
  if (duration.seconds == 0) return fmt::format("{}ms", duration.nanos / 1'000'000);
  if (duration.seconds < 10) return fmt::format("{:.1f}s", duration.as_seconds());
  return fmt::format("{}s", duration.seconds);
}

std::string optional_duration_text(const std::optional<MonitorDuration>& duration) {
  return duration ? duration_text(*duration) : "--";
}

std::string duration_stats_text(const std::optional<DurationStats>& stats) {
  if (!stats) return "unknown";
  return fmt::format("{} [{}–{}], n={}", optional_duration_text(stats->median), optional_duration_text(stats->minimum),
                     optional_duration_text(stats->maximum), stats->samples);
}

std::string memory_text(const std::optional<std::uint64_t>& bytes) {
  if (!bytes) return "--";
  constexpr std::uint64_t kGiB = 1'073'741'824;
  if (*bytes < kGiB) return fmt::format("{:.0f} MiB", static_cast<double>(*bytes) / 1'048'576.0);
  return fmt::format("{:.1f} GiB", static_cast<double>(*bytes) / static_cast<double>(kGiB));
}

std::string short_invocation_label(const Uuid& invocation_id) {
  return "inv_" + invocation_id.to_simple_string().substr(0, 10);
}

std::string capability_label(std::string_view capability) {
  if (capability == "embedding") return "embed";
  if (capability == "transcription") return "stt";
  return std::string(capability);
}

std::string architecture_label(std::string_view architecture) {
  const std::string lowered = ascii_lower(architecture);
  if (lowered == "arm" || lowered == "armv7" || lowered == "armv7l") return "ARM";
  if (lowered == "aarch64") return "ARM64";
  return ascii_upper(architecture);
}

std::string_view build_architecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#else
  return "unknown";
#endif
}

std::string truncate_label(std::string_view text) {
  if (utf8_length(text) <= 12) return std::string(text);
  return std::string(utf8_prefix(text, 11)) + "…";
}

std::string json_scalar_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) return fmt::format("{} items", value.size());
  if (value.is_object()) return fmt::format("{} fields", value.size());
  return json::write_json(value);
}

std::string reported_text(const std::optional<Json>& value) {
  return value ? json::write_json(*value) : "not reported";
}

std::string request_time_cell(std::uint8_t status, MonitorDuration elapsed, std::uint8_t stage, std::size_t limit) {
  const unsigned __int128 total = static_cast<unsigned __int128>(elapsed.seconds) * 1000 + elapsed.nanos / 1'000'000;
  const std::string duration = duration_text(elapsed);
  const std::string_view label = cli::stage_label(stage);
  const std::size_t used = utf8_length(duration) + utf8_length(label) + 4;
  const std::size_t room = std::max<std::size_t>(limit > used ? limit - used : 0, 1);
  const unsigned __int128 quarters = total / 250 + 1;
  const std::size_t bars = quarters < room ? static_cast<std::size_t>(quarters) : room;
  std::string bar;
  for (std::size_t i = 0; i < bars; ++i) bar += "━";
  return fmt::format("{}{} {} {}", status_glyph(status), bar, duration, ascii_upper(label));
}

std::string search_status_line(std::string_view search_text, bool matched) {
  if (trim_whitespace(search_text).empty()) return {};
  return fmt::format("Search: {} · {}", search_text, matched ? "match" : "no match");
}

std::string_view status_glyph(std::uint8_t status) {
  namespace s = cli::invocation_status;
  switch (status) {
    case s::kRunning: return "●";
    case s::kPass: return "✓";
    case s::kFailed:
    case s::kTimeout: return "✕";
    case s::kSkipped: return "–";
    default: return "?";
  }
}

std::string_view status_label(std::uint8_t status) {
  namespace s = cli::invocation_status;
  switch (status) {
    case s::kRunning: return "RUNNING";
    case s::kPass: return "PASS";
    case s::kFailed: return "FAILED";
    case s::kTimeout: return "TIMEOUT";
    case s::kSkipped: return "SKIPPED";
    default: return "UNKNOWN";
  }
}

}  // namespace wexo::tui::view
