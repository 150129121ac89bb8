#pragma once
// Texts and spans of one invocation that several screens share: its elapsed time, its status cell,
// its output rate and its stage strip.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/monitor/agent_monitor.hpp"
#include "cli/tui/toolkit/text.hpp"

namespace wexo::tui::view {

// The finished duration, or while it runs the time from `seen_at` to `now` (zero when negative).
cli::MonitorDuration invocation_elapsed(const cli::InvocationMonitor& invocation, cli::SteadyInstant now);
// Glyph, one space, label: "✓ PASS".
std::string status_cell(std::uint8_t status);
// "12.5 t/s", or "--" when unknown.
std::string rate_text(const std::optional<double>& tokens_per_second);
// A share as a whole percentage, "37%", or "--" when absent.
std::string percent_text(const std::optional<double>& percent);
// The twelve stages, each "Name glyph  " in its stage-status colour; the newest record of a stage
// wins, and a stage without one (every stage without an invocation) shows "?".
toolkit::Line stage_strip(const cli::InvocationMonitor* invocation, bool no_color);

}  // namespace wexo::tui::view
