// The trace inspector screen: the trace's header, the tab bar, the list of its items (Tree or
// Timeline) and, beside or below it, the detail pane of the focused item.
#include <fmt/format.h>

#include <algorithm>

#include "cli/tui/toolkit/paragraph.hpp"
#include "cli/tui/toolkit/table.hpp"
#include "cli/tui/view/display_text.hpp"
#include "cli/tui/view/help_line.hpp"
#include "cli/tui/view/invocation_cells.hpp"
#include "cli/tui/view/render.hpp"
#include "cli/tui/view/styles.hpp"
#include "common/text/unicode.hpp"

namespace wexo::tui::view {
namespace {

using namespace toolkit;
using C = Constraint;

// Compared with the width of the body: 81 columns stack the panes, 82 put them side by side.
constexpr std::uint16_t kSideBySideWidth = 82;
constexpr std::uint16_t kLongHelpWidth = 70;
constexpr const char* kTabTitles[] = {"Summary", "I/O", "Metadata", "Scores", "Events"};

// A kind without a case of its own is shown as a span.
const char* kind_name(std::uint8_t kind) {
  switch (kind) {
    case cli::observation_kind::kGeneration: return "generation";
    case cli::observation_kind::kEvent: return "event";
    default: return "span";
  }
}

// Both forms are three cells wider than the title, so the other tabs do not shift when the
// selection moves: "[Scores] " and " Scores  " each take 9.
Span tab_title_span(std::uint8_t tab, std::uint8_t selected, bool no_color) {
  if (tab == selected) return {fmt::format("[{}] ", kTabTitles[tab]), accent_style(no_color)};
  return {fmt::format(" {}  ", kTabTitles[tab]), {}};
}

void render_header(Frame& frame, Rect area, const TuiModel& model, const screen::TraceInspector& view,
                   const InvocationMonitor& invocation, SteadyInstant now, bool no_color) {
  const auto agent = model.agents.find(view.agent_key);
  // The agent may be missing from the map, so the iterator is tested before use and the
  // invocation's own route id stands in for the name.
  const std::string& agent_name = agent != model.agents.end() ? agent->second.agent_name : invocation.route_agent_id;
  Text lines;
  lines.emplace_back(fmt::format(" TRACE {}  {} {}  {}", short_invocation_label(invocation.invocation_id),
                                 status_glyph(invocation.status), status_label(invocation.status),
                                 duration_text(invocation_elapsed(invocation, now))),
                     invocation_status_style(invocation.status, no_color).with_bold());
  lines.emplace_back(
      fmt::format(" {} · {} · {} · {}", agent_name, invocation.capability, invocation.provider_key, invocation.model));
  frame.render(Paragraph{std::move(lines)}, area);
}

// The bar is built from the title table alone, so a selected index outside it highlights no tab.
void render_tabs(Frame& frame, Rect area, std::uint8_t selected, bool no_color) {
  std::vector<Span> spans;
  for (std::size_t tab = 0; tab < std::size(kTabTitles); ++tab) {
    spans.push_back(tab_title_span(static_cast<std::uint8_t>(tab), selected, no_color));
  }
  frame.render(Paragraph{Text{Line(std::move(spans))}}, area);
}

// The event's time: the first present of its request elapsed time, end offset and start offset.
std::optional<cli::MonitorDuration> event_time(const TraceObservation& observation) {
  if (observation.request_elapsed) return observation.request_elapsed;
  if (observation.end_offset) return observation.end_offset;
  return observation.start_offset;
}

// Both forms are one cell wide, which keeps the row text aligned whether or not the row is
// selected.
Span marker_span(bool selected, bool no_color) { return selected ? Span{"›", accent_style(no_color)} : Span{" ", {}}; }

// Selection and focus are separate: "›" marks the row the list scrolls to, "●" the item whose
// details the other pane shows. They can be on different rows, and either one makes its row bold.
// The star appears on the listed rows while a query is active.
Row whole_trace_row(const screen::TraceInspector& view, const InvocationMonitor& invocation, bool query_active,
                    SteadyInstant now, bool no_color) {
  const bool selected = view.selected_item.is_whole_trace();
  const bool focused = view.focused_item.is_whole_trace();
  Row row;
  row.cells.push_back(Line({marker_span(selected, no_color),
                            Span{fmt::format("{}{} Generation", focused ? "●" : " ", query_active ? " *" : ""), {}}}));
  row.cells.emplace_back(duration_text(invocation_elapsed(invocation, now)));
  row.style = invocation_status_style(invocation.status, no_color);
  if (selected || focused) row.style = row.style.with_bold();
  return row;
}

Row trace_item_row(const screen::TraceInspector& view, const InvocationMonitor& invocation,
                   const TraceObservation& observation, bool query_active, bool no_color) {
  const TraceItem item = TraceItem::of(observation.observation_id);
  const bool selected = view.selected_item == item;
  const bool focused = view.focused_item == item;
  // Two spaces for each level of depth. The indent goes after the markers, so those stay in one
  // column: at depth 2 the status glyph moves four cells right and the "›" stays put.
  const std::string indent(2 * observation_depth(invocation, observation), ' ');
  Row row;
  row.cells.push_back(
      Line({marker_span(selected, no_color),
            Span{fmt::format("{}{} {}{} {} ({})", focused ? "●" : " ", query_active ? " *" : "", indent,
                             stage_status_glyph(observation.status), observation.name, kind_name(observation.kind)),
                 {}}}));
  std::string timing;
  // An event is shown as a point in time, marked "@", while the other kinds show how long they
  // took. An event with no recorded time reads "@ --".
  if (observation.kind == cli::observation_kind::kEvent) {
    const auto time = event_time(observation);
    timing = time ? "@ " + duration_text(*time) : std::string("@ --");
  } else {
    timing = duration_text(observation.duration);
  }
  // The timeline repeats the status glyph beside the time; the tree shows it only before the name.
  if (view.timeline) timing = fmt::format("{} {}", stage_status_glyph(observation.status), timing);
  row.cells.emplace_back(std::move(timing));
  row.style = stage_status_style(observation.status, no_color);
  if (selected || focused) row.style = row.style.with_bold();
  return row;
}

// Table rows without a header row: one line each, the row style over the whole line.
void render_rows(Buffer& buffer, Rect area, const std::vector<Row>& rows, const std::vector<Constraint>& widths) {
  // The columns are worked out once, on a strip one row high, and their x ranges then serve all
  // the rows.
  const std::vector<Rect> columns = split({area.x, area.y, area.width, 1}, Direction::Horizontal, widths, 1);
  // Held in 32 bits so that stepping past the last row cannot wrap to 0 and defeat the bottom
  // check.
  std::uint32_t y = area.y;
  for (const Row& row : rows) {
    if (y >= area.bottom()) break;
    // The row style goes down before the text, so that a span with a style of its own, such as the
    // accented marker, is drawn over it.
    buffer.set_style({area.x, static_cast<std::uint16_t>(y), area.width, 1}, row.style);
    // Both lengths bound the loop: a row with too few cells leaves its last columns blank, and
    // surplus cells are not drawn.
    for (std::size_t i = 0; i < columns.size() && i < row.cells.size(); ++i) {
      std::uint32_t x = columns[i].x;
      const std::uint32_t end = columns[i].right();
      for (const Span& span : row.cells[i].spans) {
        if (x >= end) break;
        // The returned x is where the next span starts, and the limit end - x cuts long text at
        // the column's edge, so a long name cannot run into the timing column.
        x = buffer.set_string(x, y, span.content, row.cells[i].style.patched(span.style), end - x);
      }
    }
    ++y;
  }
}

// The count covers the whole result, not just the rows that fit in the pane, and is shown only
// under a query.
std::string list_title(bool timeline, bool query_active, std::size_t count) {
  const char* view = timeline ? "Timeline" : "Tree";
  if (!query_active) return fmt::format(" {} ", view);
  if (count == 0) return fmt::format(" {} · no matches ", view);
  if (count == 1) return fmt::format(" {} · 1 match ", view);
  return fmt::format(" {} · {} matches ", view, count);
}

void render_list(Frame& frame, Rect area, const TuiModel& model, const screen::TraceInspector& view,
                 const InvocationMonitor& invocation, SteadyInstant now, bool no_color) {
  // A search text of only whitespace counts as no query, so it brings up neither stars nor a match
  // count.
  const bool query_active = !trim_whitespace(model.search_text).empty();
  const std::vector<TraceItem> items = trace_items(invocation, model.search_text);
  const std::size_t count = items.size();

  const Block block = Block::all(list_title(view.timeline, query_active, count));
  frame.render(block, area);
  const Rect inner = block.inner(area);

  // The border takes two rows. The subtraction stops at 0, so a pane one row high gives no visible
  // rows instead of a huge count.
  const std::size_t visible = saturating_sub(area.height, 2);
  // Stays 0 when the whole trace is selected, and also when the query has filtered the selected
  // item out; the list then starts at the top.
  std::size_t selected = 0;
  if (!view.selected_item.is_whole_trace()) {
    const auto at = std::find(items.begin(), items.end(), view.selected_item);
    if (at != items.end()) selected = static_cast<std::size_t>(at - items.begin());
  }
  // The scroll position is not stored but derived from the selection in each frame, moving just
  // far enough to keep the selected row in view. With 20 items, 5 visible rows and index 7
  // selected, last is 8 and the offset is min(15, 3) = 3, which shows items 3 to 7. Being inside
  // visible < count keeps count - visible from underflowing.
  std::size_t offset = 0;
  if (area.height >= 3 && visible < count) {
    const std::size_t last = std::min(selected, count - 1) + 1;
    offset = std::min(count - visible, last > visible ? last - visible : 0);
  }

  std::vector<Row> rows;
  if (query_active && count == 0) rows.push_back(Row{{"No matching observations", "Refine / search"}});
  // The limit is on rows built, not on items passed, so an observation that can no longer be found
  // is skipped and the next item takes its place.
  for (std::size_t i = offset; i < count && rows.size() < visible; ++i) {
    if (items[i].is_whole_trace()) {
      rows.push_back(whole_trace_row(view, invocation, query_active, now, no_color));
    } else if (const TraceObservation* observation = find_observation(invocation, *items[i].observation)) {
      rows.push_back(trace_item_row(view, invocation, *observation, query_active, no_color));
    }
  }
  // The timing column is fixed at 21 cells and the name column takes what remains, asking for at
  // least 18.
  render_rows(frame.buffer(), inner, rows, {C::min(18), C::length(21)});
}

}  // namespace

void render_trace_inspector_screen(Frame& frame, Rect area, const TuiModel& model, const screen::TraceInspector& view,
                                   SteadyInstant now, bool no_color) {
  const InvocationMonitor* invocation = model.find_invocation(view.agent_key, view.invocation_id);
  // The screen holds only keys, so the invocation is looked up afresh for each frame and may have
  // gone since the last one. The functions below take it by reference and rely on this check.
  if (invocation == nullptr) {
    frame.render(Paragraph{text_of("Trace is no longer available")}, area);
    return;
  }
  // The header, tab bar and help line take 4 rows and the body gets the rest: 20 rows of a 24-row
  // area.
  const auto rows = split(area, Direction::Vertical, {C::length(2), C::length(1), C::min(5), C::length(1)});
  render_header(frame, rows[0], model, view, *invocation, now, no_color);
  render_tabs(frame, rows[1], view.tab, no_color);

  const Rect body = rows[2];
  const bool stacked = body.width < kSideBySideWidth;
  const auto panes = stacked ? split(body, Direction::Vertical, {C::percentage(48), C::percentage(52)})
                             : split(body, Direction::Horizontal, {C::percentage(42), C::percentage(58)});
  // The two shares are rounded down; the cell they leave over goes to the detail pane.
  const auto rest = [](std::uint32_t end, std::uint16_t start) { return static_cast<std::uint16_t>(end - start); };
  // At 82 columns the shares are 34 and 47, which leaves one cell. Measuring from the pane's start
  // to the body's edge gives the detail pane 82 - 34 = 48.
  const Rect detail = stacked ? Rect{body.x, panes[1].y, body.width, rest(body.bottom(), panes[1].y)}
                              : Rect{panes[1].x, body.y, rest(body.right(), panes[1].x), body.height};
  render_list(frame, panes[0], model, view, *invocation, now, no_color);
  render_detail_pane(frame, detail, *invocation, now, model.search_text, model.detail_scroll, view.focused_item,
                     view.tab, no_color);

  // Editing a search comes before the width test, so the search prompt is shown even in a narrow
  // area. Otherwise 69 columns get the short text and 70 the long one.
  const char* help = model.search_editing          ? kTraceSearchHelp
                     : area.width < kLongHelpWidth ? kTraceShortHelp
                                                   : kTraceHelp;
  render_help_line(frame.buffer(), rows[3], help, model.status_line);
}

}  // namespace wexo::tui::view
