#pragma once
// The one place where the terminal UI turns values into their display texts: durations, memory
// sizes, short labels, JSON scalars, the REQUEST / TIME cell and the search status line. Pure
// functions; widths count characters (Unicode scalar values).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/monitor/monitor_duration.hpp"
#include "cli/tui/model/optimization_rows.hpp"
#include "common/json/value.hpp"
#include "common/uuid.hpp"

namespace wexo::tui::view {

using cli::MonitorDuration;

// The text with ASCII letters in upper case, other bytes unchanged.
std::string ascii_upper(std::string_view text);
// The text with ASCII letters in lower case, other bytes unchanged.
std::string ascii_lower(std::string_view text);
// "999ms" below one second, "1.5s" from 1 to below 10 whole seconds, "10s" from 10 seconds on.
std::string duration_text(MonitorDuration duration);
// "--" when absent.
std::string optional_duration_text(const std::optional<MonitorDuration>& duration);
// "{median} [{minimum}–{maximum}], n={samples}", or "unknown" when absent.
std::string duration_stats_text(const std::optional<DurationStats>& stats);
// "512 MiB" below 1 GiB, "1.5 GiB" from there on, "--" when absent.
std::string memory_text(const std::optional<std::uint64_t>& bytes);
// "inv_" and the first 10 hexadecimal digits of the id.
std::string short_invocation_label(const Uuid& invocation_id);
// "embed" for "embedding", "stt" for "transcription", anything else unchanged.
std::string capability_label(std::string_view capability);
// "ARM" for arm, armv7 and armv7l, "ARM64" for aarch64 (any case), anything else in ASCII upper case.
std::string architecture_label(std::string_view architecture);
// The architecture this program was built for ("x86_64", "aarch64", ...).
std::string_view build_architecture();
// At most 12 characters: a longer text keeps 11 and ends in "…".
std::string truncate_label(std::string_view text);
// A scalar's text (strings unquoted, numbers as JSON), or "N items" / "N fields" for containers.
std::string json_scalar_text(const Json& value);
// The compact JSON text, or "not reported" when absent.
std::string reported_text(const std::optional<Json>& value);
// "●━━━━━━ 1.3s DECODE": the status glyph, one bar character per started quarter second (at least
// one, never wider than the limit leaves), the elapsed time and the stage in upper case.
std::string request_time_cell(std::uint8_t status, MonitorDuration elapsed, std::uint8_t stage, std::size_t limit);
// "Search: {} · match" / "Search: {} · no match"; empty when the search text is blank.
std::string search_status_line(std::string_view search_text, bool matched);

// The glyph of an invocation status: "●", "✓", "✕", "✕", "?", "–".
std::string_view status_glyph(std::uint8_t status);
// "RUNNING", "PASS", "FAILED", "TIMEOUT", "UNKNOWN", "SKIPPED".
std::string_view status_label(std::uint8_t status);

}  // namespace wexo::tui::view
