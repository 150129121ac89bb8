// The agents screen: header, counts and filter, the agents table, the selected agent's stage strip
// and the help line.
#include <fmt/format.h>

#include <algorithm>

#include "cli/monitor/result_labels.hpp"
#include "cli/tui/toolkit/paragraph.hpp"
#include "cli/tui/toolkit/table.hpp"
#include "cli/tui/view/display_text.hpp"
#include "cli/tui/view/help_line.hpp"
#include "cli/tui/view/render.hpp"
#include "cli/tui/view/styles.hpp"

namespace wexo::tui::view {
namespace {

using namespace toolkit;
using C = Constraint;

// Serves twice: as the limit for the long second header line and, in table_form, for the medium
// table. Changing it moves both.
constexpr std::uint16_t kLongHeaderWidth = 76;
constexpr std::uint16_t kWideTableWidth = 112;
// Sizes the status array in render_selected_agent and bounds its loops, so stages 0 to 11 are
// drawn and higher numbers are ignored.
constexpr std::uint8_t kStageCount = 12;

// The switch has no default, which lets a compiler warn about an enumerator without a label. The
// return after it covers values outside the enumeration.
const char* filter_label(AgentFilter filter) {
  switch (filter) {
    case AgentFilter::Live: return "LIVE";
    case AgentFilter::Running: return "RUNNING";
    case AgentFilter::Problems: return "PROBLEMS";
    case AgentFilter::Passed: return "PASSED";
    case AgentFilter::All: return "ALL";
  }
  return "LIVE";
}

const char* sort_label(AgentSort sort) {
  switch (sort) {
    case AgentSort::Attention: return "ATTENTION";
    case AgentSort::Recent: return "RECENT";
    case AgentSort::Agent: return "AGENT";
  }
  return "RECENT";
}

// A recorded duration is final and no longer depends on `now`. Until there is one, the time is
// counted from when the monitor first saw the invocation, so it grows with each draw.
MonitorDuration elapsed_of(const InvocationMonitor& invocation, SteadyInstant now) {
  return invocation.duration ? *invocation.duration : MonitorDuration::from_steady(now - invocation.seen_at);
}

// Describes the selected agent's machine if that agent has reported host metrics, and otherwise
// the process and host this interface runs on. Each source has a long and a short form, chosen by
// width.
std::string header_second_line(const TuiModel& model, std::uint16_t width) {
  const bool long_form = width >= kLongHeaderWidth;
  // Both conditions are needed: a selected agent without metrics falls through to the local
  // figures.
  if (const AgentMonitor* agent = model.selected_agent_monitor(); agent != nullptr && agent->host_metrics) {
    const auto& metrics = *agent->host_metrics;
    if (long_form) {
      return fmt::format(" DEVICE {} · BACKEND {} · MODEL {} · RUNTIME PROCESS RSS {} / {}", agent->agent_name,
                         agent->provider_key, agent->model, memory_text(metrics.process_rss_bytes),
                         memory_text(metrics.total_memory_bytes));
    }
    return fmt::format(" DEVICE {} · RSS {}", agent->agent_name, memory_text(metrics.process_rss_bytes));
  }
  const std::string host = architecture_label(build_architecture());
  const std::string cpu =
      model.process_cpu_percent ? fmt::format("{:.0f}%", *model.process_cpu_percent) : std::string("--");
  if (long_form) {
    std::string providers;
    // The separator is added only once something is in the string, so two labels A and B become "A
    // + B" with nothing leading or trailing.
    for (const auto& label : model.provider_labels) providers += (providers.empty() ? "" : " + ") + label;
    if (providers.empty()) providers = "none configured";
    return fmt::format(" TUI HOST {} · BACKEND {} · TUI PROCESS CPU {} · RSS {} / {} · WEXO RESIDENT MODELS {}", host,
                       providers, cpu, memory_text(model.process_rss_bytes), memory_text(model.process_rss_limit_bytes),
                       model.resident_model_count);
  }
  return fmt::format(" HOST {} · CPU {} · RSS {} · WEXO MODELS {}", host, cpu, memory_text(model.process_rss_bytes),
                     model.resident_model_count);
}

void render_header(Frame& frame, Rect area, const TuiModel& model, bool no_color) {
  Text lines;
  // Each label is optional and has its own fallback text, so the line always has three parts.
  lines.emplace_back(fmt::format(" {} / {} / {}", model.project_label.value_or("project pending"),
                                 model.dashboard_label.value_or("dashboard unavailable"),
                                 model.deployment_label.value_or("deployment pending")),
                     accent_style(no_color));
  lines.emplace_back(header_second_line(model, area.width));
  frame.render(Paragraph{std::move(lines)}, area);
}

// The lines under the header that tell how to get in and what holds the gateway up: the Console
// link (cut into pieces of the screen's width, so that all of it shows), then the gateway's reason
// for needing attention.
Text notice_lines(const TuiModel& model, std::uint16_t width, bool no_color) {
  Text lines;
  if (model.console_link) {
    lines.emplace_back(model.console_link->signs_in
                           ? " Sign in to the Console: open this link in a browser on this machine (it works once; "
                             "B opens a fresh one)"
                           : " Open the Console in a browser:");
    const std::string& link = model.console_link->link;
    // One column goes to the leading space and one stays free. At width 80 a piece is 78
    // characters, so a link of 200 splits into 78, 78 and 44. The fallback of 1 keeps the step
    // above zero, without which the loop would never end on a screen two columns wide or less.
    const std::size_t piece = width > 2 ? width - 2 : 1;
    for (std::size_t at = 0; at < link.size(); at += piece) {
      lines.emplace_back(" " + link.substr(at, piece), accent_style(no_color));
    }
  }
  // The detail text is shown only while the link state is Attention. A detail held in any other
  // state stays hidden.
  if (model.monitor_state == cli::MonitorLinkState::Attention && model.monitor_detail) {
    lines.emplace_back(" ! " + *model.monitor_detail);
  }
  // An empty text means there is nothing to announce, and the caller then reserves no rows for it.
  return lines;
}

void render_counts(Frame& frame, Rect area, const TuiModel& model) {
  const cli::AgentStatusCounts counts = model.agent_status_counts();
  Text lines;
  lines.emplace_back(fmt::format(" {} AGENTS   RUNNING {}   PASS {}   FAILED {}   TIMEOUT {}   UNKNOWN {}",
                                 counts.agents, counts.running, counts.pass, counts.failed, counts.timeout,
                                 counts.unknown));
  const std::string search = model.search_text.empty() ? std::string() : "   Search: " + model.search_text;
  // The gap before "Sort:" is a fixed 38 spaces, not an alignment, so the sort label moves right
  // as the filter name or search text gets longer.
  lines.emplace_back(fmt::format(" Filter: {}{}{}Sort: {}", filter_label(model.filter), search, std::string(38, ' '),
                                 sort_label(model.sort)));
  frame.render(Paragraph{std::move(lines)}, area);
}

enum class TableForm { Narrow, Medium, Wide };

// Widths from 112 up are Wide, 76 to 111 Medium, and anything below Narrow.
TableForm table_form(std::uint16_t width) {
  if (width >= kWideTableWidth) return TableForm::Wide;
  if (width >= kLongHeaderWidth) return TableForm::Medium;
  return TableForm::Narrow;
}

// The header here, the widths in table_widths and the cells in agent_table_row must agree for each
// form: eight columns when Wide, six when Medium, four when Narrow. Change them together.
Row table_header(TableForm form) {
  switch (form) {
    case TableForm::Wide: return Row{{"#", "AGENT", "CAP", "MODEL", "REQUEST / TIME", "TTFT", "RATE", "RESULT"}};
    case TableForm::Medium: return Row{{"#", "AGENT", "CAP", "MODEL", "REQUEST / TIME", "RESULT"}};
    case TableForm::Narrow: break;
  }
  return Row{{"#", "AGENT", "REQUEST / TIME", "RESULT"}};
}

std::vector<Constraint> table_widths(TableForm form) {
  switch (form) {
    case TableForm::Wide:
      return {C::length(4), C::min(18),   C::length(9), C::length(16),
              C::min(24),   C::length(9), C::length(9), C::length(10)};
    case TableForm::Medium: return {C::length(4), C::min(16), C::length(9), C::length(15), C::min(17), C::length(10)};
    // Narrow leaves the switch for the shared return below, which also serves a value outside the
    // enumeration.
    case TableForm::Narrow: break;
  }
  return {C::length(4), C::min(13), C::min(17), C::length(10)};
}

// `position` is the zero-based index among the visible keys, before scrolling, so the printed
// number doesn't change as the table scrolls.
Row agent_table_row(const TuiModel& model, const AgentMonitor& agent, std::uint64_t position, TableForm form,
                    SteadyInstant now, bool no_color) {
  const bool selected = model.selected_agent && *model.selected_agent == agent.key;
  const InvocationMonitor* invocation = agent.current_invocation();
  const std::uint8_t status = agent.current_status();

  Line number({Span{selected ? "›" : " ", selected ? accent_style(no_color) : Style{}},
               Span{fmt::format("{:02}", position + 1), {}}});
  std::string name = agent.agent_name;
  // The multiplier appears from two running requests on, since the row itself shows just one of
  // them.
  if (agent.running.size() >= 2) name += fmt::format(" ×{}", agent.running.size());
  // These budgets equal the minimum widths of the "REQUEST / TIME" column: 24 when Wide, 17 in the
  // other two forms.
  const std::size_t budget = form == TableForm::Wide ? 24 : 17;
  std::string request = invocation == nullptr ? std::string("— NOT RUN YET")
                                              : request_time_cell(invocation->status, elapsed_of(*invocation, now),
                                                                  current_stage(*invocation), budget);
  // The result and the row's color use the agent's current status, while the request cell uses the
  // status of the one invocation it describes.
  std::string result =
      invocation == nullptr ? std::string("—") : fmt::format("{} {}", status_glyph(status), status_label(status));

  Row row;
  row.cells.push_back(std::move(number));
  row.cells.emplace_back(std::move(name));
  if (form != TableForm::Narrow) {
    // Without an invocation, capability and model come from the agent's own fields, so the row is
    // still informative before a first run.
    row.cells.emplace_back(capability_label(invocation != nullptr ? invocation->capability : agent.capability));
    row.cells.emplace_back(invocation != nullptr ? invocation->model : agent.model);
  }
  row.cells.emplace_back(std::move(request));
  if (form == TableForm::Wide) {
    row.cells.emplace_back(invocation != nullptr ? optional_duration_text(invocation->ttft) : std::string("--"));
    row.cells.emplace_back(invocation != nullptr && invocation->tokens_per_second
                               ? fmt::format("{:.1f} t/s", *invocation->tokens_per_second)
                               : std::string("--"));
  }
  row.cells.emplace_back(std::move(result));
  row.style = invocation_status_style(status, no_color);
  if (selected) row.style = row.style.with_bold();
  return row;
}

// Takes the model by non-const reference because the scroll position is adjusted while drawing,
// when the number of rows that fit is known.
void render_agents_table(Frame& frame, Rect area, TuiModel& model, SteadyInstant now, bool no_color) {
  const std::uint64_t visible_rows = std::max<std::uint16_t>(area.height, 1) - 1;
  // Must run before `agent_scroll` is read below. It gets the same `now` as visible_agent_keys, so
  // scroll and key list are worked out for the same moment.
  model.scroll_agent_table(now, visible_rows);
  const std::vector<std::string> keys = model.visible_agent_keys(now);
  // The form follows the width of the whole frame, not of the table's area.
  const TableForm form = table_form(frame.area().width);

  Table table;
  table.header = table_header(form);
  table.widths = table_widths(form);
  // The row limit counts rows actually built, so a key whose agent isn't found is skipped without
  // leaving a gap. A scroll position past the end draws no rows.
  for (std::uint64_t i = model.agent_scroll; i < keys.size() && table.rows.size() < visible_rows; ++i) {
    const auto found = model.agents.find(keys[i]);
    if (found == model.agents.end()) continue;
    table.rows.push_back(agent_table_row(model, found->second, i, form, now, no_color));
  }
  frame.render(table, area);

  // The message goes two rows below the top, under the header and a blank row, so the area needs
  // at least three rows.
  if (keys.empty() && area.height > 2) {
    std::string message = "Waiting for live Agent activity…";
    // With the Live filter and no search, an empty table only means that nothing is active.
    // Otherwise the text tells apart a model without agents from a filter or search that matches
    // none.
    if (model.filter != AgentFilter::Live || !model.search_text.empty()) {
      message = model.agents.empty() ? "Waiting for configured Agents and real invocations…"
                                     : "No Agents match the current filter/search.";
    }
    Paragraph line{text_of(message)};
    line.alignment = Alignment::Center;
    frame.render(line, Rect{area.x, static_cast<std::uint16_t>(area.y + 2), area.width, 1});
  }
}

void render_selected_agent(Frame& frame, Rect area, const TuiModel& model, bool no_color) {
  Text lines;
  if (const AgentMonitor* agent = model.selected_agent_monitor()) {
    const InvocationMonitor* invocation = agent->current_invocation();
    lines.emplace_back(invocation != nullptr ? fmt::format("SELECTED {} · {}", agent->agent_name,
                                                           short_invocation_label(invocation->invocation_id))
                                             : fmt::format("SELECTED {} · no invocation yet", agent->agent_name));
    std::uint8_t statuses[kStageCount];
    // Every stage starts as unknown, so stages without an observation still appear in the strip.
    std::fill(std::begin(statuses), std::end(statuses), cli::observation_status::kUnknown);
    if (invocation != nullptr) {
      for (const auto& observation : invocation->observations) {
        // The bound check keeps a stage number of 12 or more from writing past the array. If
        // several observations share a stage, the last in the list decides its status.
        if (observation.stage < kStageCount) statuses[observation.stage] = observation.status;
      }
    }
    std::vector<Span> strip;
    for (std::uint8_t stage = 0; stage < kStageCount; ++stage) {
      strip.push_back({fmt::format("{} {}  ", cli::stage_label(stage), stage_status_glyph(statuses[stage])),
                       stage_status_style(statuses[stage], no_color)});
    }
    lines.emplace_back(std::move(strip));
  } else {
    // Two lines here as well, so the panel has the same height with or without a selection.
    lines.emplace_back(" SELECTED —");
    lines.emplace_back(" No real Agent selected");
  }
  Paragraph paragraph{std::move(lines)};
  paragraph.block = Block::top();
  frame.render(paragraph, area);
}

}  // namespace

void render_agents_screen(Frame& frame, Rect area, TuiModel& model, SteadyInstant now, bool no_color) {
  // Built before the layout because the number of lines decides how many rows to reserve. A link
  // of 100 characters at width 80 makes a caption and two pieces, so three rows.
  Text notices = notice_lines(model, area.width, no_color);
  const auto notice_rows = static_cast<std::uint16_t>(notices.size());
  std::vector<Constraint> heights{C::length(2), C::length(2), C::min(4), C::length(3), C::length(1)};
  // Inserted right after the header. Each later part then sits one index further on, which `shift`
  // accounts for. Without notices no entry is added, and the indexes stay as listed.
  if (notice_rows > 0) heights.insert(heights.begin() + 1, C::length(notice_rows));
  const auto rows = split(area, Direction::Vertical, heights);
  const std::size_t shift = notice_rows > 0 ? 1 : 0;
  render_header(frame, rows[0], model, no_color);
  if (notice_rows > 0) frame.render(Paragraph{std::move(notices)}, rows[1]);
  render_counts(frame, rows[1 + shift], model);
  // May change the model's scroll position, unlike the other parts, which take the model as const.
  render_agents_table(frame, rows[2 + shift], model, now, no_color);
  render_selected_agent(frame, rows[3 + shift], model, no_color);
  render_help_line(frame.buffer(), rows[4 + shift], model.search_editing ? kSearchHelp : kAgentsHelp,
                   model.status_line);
}

}  // namespace wexo::tui::view
