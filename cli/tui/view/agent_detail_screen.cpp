// The agent detail screen: one agent's capabilities with their latest activity, its live and
// finished requests, the selected request's stage strip and the help line.
#include <fmt/format.h>

#include <algorithm>

#include "cli/monitor/result_labels.hpp"
#include "cli/tui/toolkit/paragraph.hpp"
#include "cli/tui/toolkit/table.hpp"
#include "cli/tui/view/display_text.hpp"
#include "cli/tui/view/help_line.hpp"
#include "cli/tui/view/invocation_cells.hpp"
#include "cli/tui/view/render.hpp"
#include "cli/tui/view/styles.hpp"

namespace wexo::tui::view {
namespace {

using namespace toolkit;
using C = Constraint;

// Tables at least this wide gain the TTFT and RATE columns. Both limits are compared with the
// width of the table's own area. The wide capability widths add up to 71 columns (13 + 7 + 22 + 9
// + 9 + 11), so 96 leaves room for gaps and for the flexible column to grow.
constexpr std::uint16_t kWideCapabilityTable = 96;
constexpr std::uint16_t kWideRequestTable = 112;

void render_header(Frame& frame, Rect area, const AgentMonitor& agent, bool no_color) {
  const std::size_t capabilities = agent.capabilities.size();
  Text lines;
  lines.emplace_back(" " + agent.agent_name, accent_style(no_color));
  lines.emplace_back(fmt::format(" Agent {} · {} {} · {} active requests", agent.agent_id, capabilities,
                                 capabilities == 1 ? "capability" : "capabilities", agent.running.size()));
  frame.render(Paragraph{std::move(lines)}, area);
}

// Builds one table row: four cells, or six when `wide`. The cell count and order must match the
// header and widths that render_capabilities picks from the same flag, so a cell added here needs
// a column there.
Row capability_row(const AgentMonitor& agent, const std::string& capability, bool wide, SteadyInstant now,
                   bool no_color) {
  // Counts only this capability's entries, because `running` holds the requests of all the agent's
  // capabilities together.
  const auto active =
      static_cast<std::uint64_t>(std::count_if(agent.running.begin(), agent.running.end(), [&](const auto& entry) {
        return entry.second.capability == capability;
      }));
  const InvocationMonitor* latest = agent.find_invocation_by_capability(capability);
  // A running request outranks whatever the found invocation says, so a capability with active
  // work shows as running even when that invocation has another status. With neither, the status
  // is unknown.
  const std::uint8_t status = active > 0          ? cli::invocation_status::kRunning
                              : latest != nullptr ? latest->status
                                                  : cli::invocation_status::kUnknown;
  Row row;
  row.cells.emplace_back(capability_label(capability));
  row.cells.emplace_back(std::to_string(active));
  if (latest != nullptr) {
    // The status passed here is the combined one from above, while elapsed time and stage come
    // from the invocation itself. The budgets 22 and 16 equal the column minimums set in
    // render_capabilities.
    row.cells.emplace_back(
        request_time_cell(status, invocation_elapsed(*latest, now), current_stage(*latest), wide ? 22 : 16));
    if (wide) {
      row.cells.emplace_back(optional_duration_text(latest->ttft));
      row.cells.emplace_back(rate_text(latest->tokens_per_second));
    }
    row.cells.emplace_back(status_cell(status));
  } else {
    // A capability with no invocation still fills every column with a placeholder, which keeps the
    // row's cell count equal to the header's.
    row.cells.emplace_back("— waiting");
    if (wide) {
      row.cells.emplace_back("--");
      row.cells.emplace_back("--");
    }
    row.cells.emplace_back("— WAITING");
  }
  row.style = invocation_status_style(status, no_color);
  return row;
}

void render_capabilities(Frame& frame, Rect area, const AgentMonitor& agent, SteadyInstant now, bool no_color) {
  const bool wide = area.width >= kWideCapabilityTable;
  Table table;
  if (wide) {
    table.header = Row{{"CAPABILITY", "ACTIVE", "REQUEST / TIME", "TTFT", "RATE", "RESULT"}};
    table.widths = {C::length(13), C::length(7), C::min(22), C::length(9), C::length(9), C::length(11)};
  } else {
    table.header = Row{{"CAPABILITY", "ACTIVE", "REQUEST / TIME", "RESULT"}};
    table.widths = {C::length(13), C::length(7), C::min(16), C::length(11)};
  }
  // Rows past the area are cut by the table itself; only as many as fit are built.
  const std::size_t fitting = std::max<std::uint16_t>(area.height, 1) - 1;
  // One row of the area goes to the header, so a height of 6 allows five capabilities. Heights 0
  // and 1 both give zero, since the maximum with 1 is taken before subtracting.
  for (const std::string& capability : agent.capabilities) {
    if (table.rows.size() >= fitting) break;
    table.rows.push_back(capability_row(agent, capability, wide, now, no_color));
  }
  frame.render(table, area);
}

// `position` is the zero-based index in the whole sorted list, not on the screen, so a request
// keeps its number while the table scrolls: position 0 prints as 01 and position 11 as 12.
Row live_request_row(const TuiModel& model, const InvocationMonitor& invocation, std::size_t position, bool wide,
                     SteadyInstant now, bool no_color) {
  const bool selected = model.has_selected_invocation && model.selected_invocation == invocation.invocation_id;
  Row row;
  // The marker takes one column whether or not the row is selected, so the numbers stay aligned.
  row.cells.push_back(Line({Span{selected ? "›" : " ", selected ? accent_style(no_color) : Style{}},
                            Span{fmt::format("{:02}", position + 1), {}}}));
  row.cells.emplace_back(capability_label(invocation.capability));
  row.cells.emplace_back(short_invocation_label(invocation.invocation_id));
  row.cells.emplace_back(invocation.model);
  row.cells.emplace_back(
      request_time_cell(invocation.status, invocation_elapsed(invocation, now), current_stage(invocation), 20));
  if (wide) {
    row.cells.emplace_back(optional_duration_text(invocation.ttft));
    row.cells.emplace_back(rate_text(invocation.tokens_per_second));
  }
  row.cells.emplace_back(status_cell(invocation.status));
  row.style = invocation_status_style(invocation.status, no_color);
  // Bold is added on top of the status style and must come after it, because the assignment above
  // replaces the whole style.
  if (selected) row.style = row.style.with_bold();
  return row;
}

// The first row drawn so that the selected invocation stays in view.
std::size_t live_request_offset(const TuiModel& model, const std::vector<const InvocationMonitor*>& list,
                                std::uint16_t height, std::size_t visible) {
  const std::size_t n = list.size();
  // No scrolling is needed without a selection, without room for a row under the header, or when
  // everything fits. Past this point n is greater than `visible`, so the subtraction in the return
  // cannot wrap.
  if (!model.has_selected_invocation || height < 2 || n <= visible) return 0;
  // Stays 0 when the selected invocation isn't in this agent's list, which leaves the table at its
  // top.
  std::size_t selected = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (list[i]->invocation_id == model.selected_invocation) {
      selected = i;
      break;
    }
  }
  const std::size_t last = std::min(selected, n - 1) + 1;
  // Scrolls just far enough to put the selection on the bottom row. With 20 requests, 5 visible
  // and index 11 selected, `last` is 12 and the offset 7, so rows 7 to 11 are drawn. With index 3,
  // `last` is 4 and the offset stays 0.
  return std::min(n - visible, last > visible ? last - visible : 0);
}

void render_live_requests(Frame& frame, Rect area, const TuiModel& model, const AgentMonitor& agent, SteadyInstant now,
                          bool no_color) {
  const auto parts = split(area, Direction::Vertical, {C::length(1), C::min(1)});
  Paragraph title{Text{Line(" LIVE REQUESTS", Style{}.with_bold())}};
  frame.render(title, parts[0]);

  const Rect table_area = parts[1];
  const bool wide = table_area.width >= kWideRequestTable;
  Table table;
  if (wide) {
    table.header = Row{{"#", "TYPE", "REQUEST", "MODEL", "REQUEST / TIME", "TTFT", "RATE", "RESULT"}};
    table.widths = {C::length(5), C::length(11), C::length(14), C::length(18),
                    C::min(20),   C::length(9),  C::length(9),  C::length(11)};
  } else {
    table.header = Row{{"#", "TYPE", "REQUEST", "MODEL", "REQUEST / TIME", "RESULT"}};
    table.widths = {C::length(5), C::length(11), C::length(14), C::length(16), C::min(16), C::length(11)};
  }
  // The rows follow this order, and the offset below is an index into this same list, so both must
  // use one snapshot of it.
  const std::vector<const InvocationMonitor*> list = agent.sorted_invocations();
  const std::size_t visible = std::max<std::uint16_t>(table_area.height, 1) - 1;
  const std::size_t offset = live_request_offset(model, list, table_area.height, visible);
  for (std::size_t p = offset; p < list.size() && p < offset + visible; ++p) {
    table.rows.push_back(live_request_row(model, *list[p], p, wide, now, no_color));
  }
  frame.render(table, table_area);

  // The waiting text goes on the first row under the header, so the header stays readable.
  if (list.empty() && table_area.height >= 2) {
    Paragraph waiting{text_of("Waiting for this Agent's first live request…")};
    waiting.alignment = Alignment::Center;
    // Drawn after the table, into the row its missing entries leave free. The sum is an int, and
    // brace initialization refuses to narrow it without the cast.
    frame.render(waiting, Rect{table_area.x, static_cast<std::uint16_t>(table_area.y + 1), table_area.width, 1});
  }
}

void render_selected_request(Frame& frame, Rect area, const TuiModel& model, const AgentMonitor& agent,
                             SteadyInstant now, bool no_color) {
  // Null both when nothing is selected and when the selected id isn't found under this agent. The
  // two cases show the same waiting text.
  const InvocationMonitor* invocation =
      model.has_selected_invocation ? agent.find_invocation(model.selected_invocation) : nullptr;
  Text lines;
  if (invocation != nullptr) {
    lines.emplace_back(fmt::format("SELECTED {} · {} · {} · {}", capability_label(invocation->capability),
                                   short_invocation_label(invocation->invocation_id),
                                   cli::stage_label(current_stage(*invocation)),
                                   duration_text(invocation_elapsed(*invocation, now))));
  } else {
    lines.emplace_back("SELECTED — waiting for a live request");
  }
  // The strip is added in both cases, with a null invocation too, so the panel keeps two text
  // lines. Together with the block's top edge they fill the three rows the caller reserves.
  lines.push_back(stage_strip(invocation, no_color));
  Paragraph paragraph{std::move(lines)};
  paragraph.block = Block::top();
  frame.render(paragraph, area);
}

}  // namespace

void render_agent_detail_screen(Frame& frame, Rect area, const TuiModel& model, std::string_view agent_key,
                                SteadyInstant now, bool no_color) {
  // The agent is looked up by key on each draw, so one that has left the model gives a message
  // instead of a stale reference.
  const auto found = model.agents.find(agent_key);
  if (found == model.agents.end()) {
    frame.render(Paragraph{text_of("Agent is no longer available")}, area);
    return;
  }
  const AgentMonitor& agent = found->second;
  // One row per capability plus the header. The cap at 0xFFFF keeps the value within the 16 bits
  // of a screen height.
  const std::uint64_t table_rows = std::min<std::uint64_t>(agent.capabilities.size() + 1, 0xFFFF);
  // The capability table takes what it needs, but no more than the height less 9. At height 24
  // with three capabilities that is min(15, 4) = 4 rows, which leaves 14 for the live requests
  // after 2, 3 and 1 fixed rows. Heights of 9 or less give it none.
  const auto capability_height =
      static_cast<std::uint16_t>(std::min<std::uint64_t>(saturating_sub(area.height, 9), table_rows));
  // The order here is the order of the render calls below, which index `rows` by position. Only
  // the live request part has a minimum instead of a fixed length, so it takes the spare rows.
  const auto rows = split(area, Direction::Vertical,
                          {C::length(2), C::length(capability_height), C::min(4), C::length(3), C::length(1)});
  render_header(frame, rows[0], agent, no_color);
  render_capabilities(frame, rows[1], agent, now, no_color);
  render_live_requests(frame, rows[2], model, agent, now, no_color);
  render_selected_request(frame, rows[3], model, agent, now, no_color);
  render_help_line(frame.buffer(), rows[4], kAgentDetailHelp, model.status_line);
}

}  // namespace wexo::tui::view
