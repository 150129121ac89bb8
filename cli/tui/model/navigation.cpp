// Opening, moving and searching on the agent detail and trace inspector screens, and going back.
#include <algorithm>

#include "cli/tui/agent_filters.hpp"
#include "cli/tui/model/cursor.hpp"
#include "cli/tui/model/tui_model.hpp"
#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"

namespace wexo::tui {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// The query as searches in the trace inspector use it: trimmed of white space, then lowered.
std::string trace_query(std::string_view raw) { return lowered(trim_whitespace(raw)); }

bool holds(const std::optional<std::string>& field, std::string_view query) {
  return field && ascii_folded_contains(*field, query);
}
bool holds(const std::optional<Json>& value, std::string_view query) {
  return value && ascii_folded_contains(json::write_json(*value), query);
}

bool whole_trace_matches(const InvocationMonitor& inv, std::string_view query) {
  return ascii_folded_contains(inv.route_agent_id, query) || ascii_folded_contains(inv.agent_id, query) ||
         ascii_folded_contains(inv.capability, query) || ascii_folded_contains(inv.provider_key, query) ||
         ascii_folded_contains(inv.model, query) || holds(inv.error, query) || holds(inv.input_summary, query) ||
         holds(inv.output_summary, query);
}

bool observation_matches(const InvocationMonitor& inv, const TraceObservation& o, std::string_view query) {
  if (ascii_folded_contains(o.name, query) || holds(o.provider_key, query) || holds(o.model, query) ||
      holds(o.capability, query) || holds(o.error, query) || holds(o.input, query) || holds(o.output, query)) {
    return true;
  }
  return std::any_of(inv.feedback.begin(), inv.feedback.end(), [&](const cli::FeedbackRecord& record) {
    return record.observation_id == o.observation_id && (holds(record.message, query) || holds(record.path, query));
  });
}

}  // namespace

bool matches_search(const InvocationMonitor& invocation, std::string_view query) {
  const std::string q = trace_query(query);
  return q.empty() || whole_trace_matches(invocation, q);
}

bool observation_matches_search(const InvocationMonitor& invocation, const TraceObservation& observation,
                                std::string_view query) {
  const std::string q = trace_query(query);
  return q.empty() || observation_matches(invocation, observation, q);
}

std::vector<TraceItem> trace_items(const InvocationMonitor& invocation, std::string_view query) {
  const std::string q = trace_query(query);
  std::vector<TraceItem> items;
  if (q.empty() || whole_trace_matches(invocation, q)) items.push_back(TraceItem::whole_trace());
  for (const TraceObservation& observation : invocation.observations) {
    if (q.empty() || observation_matches(invocation, observation, q)) {
      items.push_back(TraceItem::of(observation.observation_id));
    }
  }
  return items;
}

Json invocation_status_label(std::uint8_t status) {
  static constexpr std::string_view kLabels[] = {"running", "passed", "failed", "timeout", "unknown", "skipped"};
  return Json(std::string(status < std::size(kLabels) ? kLabels[status] : "unknown"));
}

void TuiModel::open_selected_agent() {
  if (!selected_agent) {
    status_line = "No Agent is available yet";
    return;
  }
  const auto it = agents.find(*selected_agent);
  const auto sorted = it != agents.end() ? it->second.sorted_invocations() : std::vector<const InvocationMonitor*>{};
  has_selected_invocation = !sorted.empty();
  if (has_selected_invocation) selected_invocation = sorted.front()->invocation_id;
  opened_agents.insert(*selected_agent);
  screen = screen::AgentDetail{*selected_agent};
}

void TuiModel::move_invocation_selection(std::int64_t offset) {
  const auto* detail = std::get_if<screen::AgentDetail>(&screen);
  if (detail == nullptr || agents.empty()) return;
  const auto it = agents.find(detail->agent_key);
  if (it == agents.end()) return;
  const auto sorted = it->second.sorted_invocations();
  if (sorted.empty()) {
    has_selected_invocation = false;
    return;
  }
  std::size_t current = 0;
  if (has_selected_invocation) {
    const auto found = std::find_if(sorted.begin(), sorted.end(), [&](const InvocationMonitor* inv) {
      return inv->invocation_id == selected_invocation;
    });
    if (found != sorted.end()) current = static_cast<std::size_t>(found - sorted.begin());
  }
  selected_invocation = sorted[moved_index(current, offset, sorted.size())]->invocation_id;
  has_selected_invocation = true;
}

void TuiModel::open_selected_invocation() {
  const auto* detail = std::get_if<screen::AgentDetail>(&screen);
  if (detail == nullptr) return;
  if (!has_selected_invocation) {
    status_line = "This Agent has no invocations yet";
    return;
  }
  detail_scroll = 0;
  screen = screen::TraceInspector{detail->agent_key,        selected_invocation,      false,
                                  TraceItem::whole_trace(), TraceItem::whole_trace(), 0};
}

void TuiModel::move_observation_selection(std::int64_t offset) {
  auto* inspector = std::get_if<screen::TraceInspector>(&screen);
  if (inspector == nullptr) return;
  const InvocationMonitor* invocation = find_invocation(inspector->agent_key, inspector->invocation_id);
  const auto items = invocation != nullptr ? trace_items(*invocation, search_text) : std::vector<TraceItem>{};
  if (items.empty()) {
    status_line = "No Trace observations match " + std::string(trim_whitespace(search_text));
    return;
  }
  std::size_t current = 0;
  if (!inspector->selected_item.is_whole_trace()) {
    const auto found = std::find(items.begin(), items.end(), inspector->selected_item);
    if (found != items.end()) current = static_cast<std::size_t>(found - items.begin());
  } else {
    const auto found =
        std::find_if(items.begin(), items.end(), [](const TraceItem& item) { return item.is_whole_trace(); });
    if (found != items.end()) current = static_cast<std::size_t>(found - items.begin());
  }
  const TraceItem chosen = items[moved_index(current, offset, items.size())];
  inspector->selected_item = chosen;
  inspector->focused_item = chosen;
  detail_scroll = 0;
}

void TuiModel::inspect_selected_observation() {
  auto* inspector = std::get_if<screen::TraceInspector>(&screen);
  if (inspector == nullptr) return;
  inspector->focused_item = inspector->selected_item;
  detail_scroll = 0;
  if (inspector->selected_item.is_whole_trace()) {
    status_line = "Inspecting the complete Trace";
    return;
  }
  const InvocationMonitor* invocation = find_invocation(inspector->agent_key, inspector->invocation_id);
  const TraceObservation* observation =
      invocation != nullptr ? find_observation(*invocation, *inspector->selected_item.observation) : nullptr;
  status_line =
      "Inspecting the " + (observation != nullptr ? observation->name : std::string("selected")) + " observation";
}

void TuiModel::apply_search(SteadyInstant now) {
  auto* inspector = std::get_if<screen::TraceInspector>(&screen);
  if (inspector == nullptr) {
    refresh_agent_list(now);
    return;
  }
  if (trim_whitespace(search_text).empty()) return;
  const InvocationMonitor* invocation = find_invocation(inspector->agent_key, inspector->invocation_id);
  if (invocation == nullptr) return;
  const auto items = trace_items(*invocation, search_text);
  if (items.empty()) return;
  inspector->selected_item = items.front();
  inspector->focused_item = items.front();
}

void TuiModel::navigate_back() {
  status_line.reset();
  detail_scroll = 0;
  if (auto* inspector = std::get_if<screen::TraceInspector>(&screen)) {
    screen = screen::AgentDetail{inspector->agent_key};
  } else if (!std::holds_alternative<screen::Agents>(screen)) {
    screen = screen::Agents{};
  }
}

}  // namespace wexo::tui
