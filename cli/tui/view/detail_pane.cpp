// The trace inspector's detail pane: the focused item's tab lines, wrapped and scrolled inside a
// bordered block titled with the tab and the item.
#include "cli/tui/view/detail_pane.hpp"

#include <fmt/format.h>

#include "cli/tui/toolkit/paragraph.hpp"
#include "cli/tui/view/render.hpp"

namespace wexo::tui::view {

// Summary is the default, so a tab number outside the named ones gets a valid title.
// detail_pane_lines falls back the same way, which keeps title and content in step.
std::string_view detail_tab_name(std::uint8_t tab) {
  switch (tab) {
    case detail_tab::kIo: return "I/O";
    case detail_tab::kMetadata: return "Metadata";
    case detail_tab::kScores: return "Scores";
    case detail_tab::kEvents: return "Events";
    default: return "Summary";
  }
}

std::string detail_pane_title(const InvocationMonitor& invocation, const TraceItem& focused, std::uint8_t tab) {
  // This test has to come first: the optional observation id is dereferenced right below and is
  // only relied on when the focus isn't the whole trace.
  if (focused.is_whole_trace()) return fmt::format(" {} · Trace ", detail_tab_name(tab));
  const TraceObservation* observation = find_observation(invocation, *focused.observation);
  // The focused observation may no longer be in the invocation, in which case a generic word
  // stands in for its name.
  return fmt::format(" {} · {} ", detail_tab_name(tab), observation != nullptr ? observation->name : "Observation");
}

toolkit::Text detail_pane_lines(const InvocationMonitor& invocation, SteadyInstant now, std::string_view search,
                                const TraceItem& focused, std::uint8_t tab, bool no_color) {
  // An observation handles its tabs inside observation_detail_lines, so the switch below serves
  // the whole trace only. An id that is no longer found gets its own text on every tab.
  if (!focused.is_whole_trace()) {
    const TraceObservation* observation = find_observation(invocation, *focused.observation);
    if (observation == nullptr) return vanished_observation_lines(*focused.observation, search);
    return observation_detail_lines(invocation, *observation, search, tab, no_color);
  }
  switch (tab) {
    case detail_tab::kIo: return trace_io_lines(invocation, search, no_color);
    case detail_tab::kMetadata: return trace_metadata_lines(invocation, search);
    case detail_tab::kScores: return trace_scores_lines(invocation, search);
    case detail_tab::kEvents: return trace_events_lines(invocation, search);
    // Only the summary receives `now`; the other tabs don't depend on the moment of drawing.
    default: return trace_summary_lines(invocation, now, search, no_color);
  }
}

void render_detail_pane(toolkit::Frame& frame, toolkit::Rect area, const InvocationMonitor& invocation,
                        SteadyInstant now, std::string_view search, std::uint16_t detail_scroll,
                        const TraceItem& focused, std::uint8_t tab, bool no_color) {
  // Lines and title are built anew on each draw from the same focus and tab, so they can't
  // disagree about what is shown.
  toolkit::Paragraph pane{detail_pane_lines(invocation, now, search, focused, tab, no_color)};
  pane.block = toolkit::Block::all(detail_pane_title(invocation, focused, tab));
  pane.wrap = toolkit::Wrap{false};
  // The offset is passed on as given; nothing here compares it with the number of lines.
  pane.scroll = detail_scroll;
  frame.render(pane, area);
}

}  // namespace wexo::tui::view
