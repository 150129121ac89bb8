/*
 * Maps statuses to the glyphs and colours the screens share, with one helper deciding whether a
 * colour is applied at all. Values that the switches do not name fall to dark grey or a question
 * mark, so an unknown status still draws.
 */
#include "cli/tui/view/styles.hpp"

#include "cli/monitor/agent_monitor.hpp"
#include "cli/monitor/trace_observation.hpp"

namespace wexo::tui::view {
namespace {

using toolkit::Color;
using toolkit::Style;

Style colored(Color color, bool no_color) { return no_color ? Style{} : Style::colored(color); }

}  // namespace

Style accent_style(bool no_color) { return colored(Color::Cyan, no_color).with_bold(); }

Style invocation_status_style(std::uint8_t status, bool no_color) {
  namespace s = cli::invocation_status;
  switch (status) {
    case s::kRunning: return colored(Color::Cyan, no_color);
    case s::kPass: return colored(Color::Green, no_color);
    case s::kFailed:
    case s::kTimeout: return colored(Color::Red, no_color);
    default: return colored(Color::DarkGray, no_color);
  }
}

// Takes no colour setting: the glyph is what still tells stages apart when stage_status_style
// returns a plain style.
const char* stage_status_glyph(std::uint8_t status) {
  namespace s = cli::observation_status;
  switch (status) {
    case s::kActive: return "●";
    case s::kPassed: return "✓";
    case s::kFailed: return "✕";
    case s::kSkipped: return "–";
    default: return "?";
  }
}

// Skipped shares the default grey, so only its glyph separates it from an unknown status.
Style stage_status_style(std::uint8_t status, bool no_color) {
  namespace s = cli::observation_status;
  switch (status) {
    case s::kActive: return colored(Color::Cyan, no_color);
    case s::kPassed: return colored(Color::Green, no_color);
    case s::kFailed: return colored(Color::Red, no_color);
    default: return colored(Color::DarkGray, no_color);
  }
}

}  // namespace wexo::tui::view
