// The detail pane's tabs for one focused observation, and what they show once it has vanished.
#include <fmt/format.h>

#include "cli/tui/view/detail_pane.hpp"
#include "cli/tui/view/display_text.hpp"
#include "cli/tui/view/trace_messages.hpp"
#include "common/json/writer.hpp"

namespace wexo::tui::view {
namespace {

using toolkit::Text;

std::string or_not_reported(const std::optional<std::string>& text) { return text.value_or("not reported"); }

std::string count_text(const std::optional<std::uint64_t>& count) {
  return count ? std::to_string(*count) : std::string("--");
}

const char* resident_text(const std::optional<bool>& resident) {
  if (!resident) return "unknown";
  return *resident ? "yes" : "no";
}

std::string error_suffix(const TraceObservation& observation) {
  return observation.error ? " · " + *observation.error : std::string();
}

Text summary_lines(const TraceObservation& o) {
  Text lines;
  lines.push_back(text_line("Observation: " + o.name));
  lines.push_back(text_line(fmt::format("Type: {}", observation_kind_label(o.kind))));
  lines.push_back(text_line(fmt::format("Status: {}", observation_status_label(o.status))));
  lines.push_back(text_line("Elapsed: " + duration_text(o.duration)));
  lines.push_back(text_line("Request elapsed: " + optional_duration_text(o.request_elapsed)));
  lines.push_back(text_line("Error: " + o.error.value_or("none")));
  return lines;
}

Text io_lines(const TraceObservation& o, bool no_color) {
  Text lines;
  render_io_section(lines, "INPUT", o.input, no_color);
  render_io_section(lines, "OUTPUT", o.output, no_color);
  return lines;
}

Text metadata_lines(const InvocationMonitor& invocation, const TraceObservation& o) {
  const std::string trace = invocation.invocation_id.to_string();
  const std::string id = o.observation_id.to_string();
  Text lines;
  lines.push_back(text_line("Trace: " + trace));
  lines.push_back(text_line("Observation ID: " + id));
  lines.push_back(text_line("Parent observation ID: " + (o.parent_id ? o.parent_id->to_string() : "none")));
  lines.push_back(text_line(fmt::format("Type: {}", observation_kind_label(o.kind))));
  lines.push_back(text_line("Name: " + o.name));
  lines.push_back(text_line("Provider: " + or_not_reported(o.provider_key)));
  lines.push_back(text_line("Model: " + or_not_reported(o.model)));
  lines.push_back(text_line("Model parameters: " + reported_text(o.model_parameters)));
  lines.push_back(text_line("Capability: " + or_not_reported(o.capability)));
  lines.push_back(text_line("Request elapsed: " + optional_duration_text(o.request_elapsed)));
  lines.push_back(text_line(
      fmt::format("Input / output tokens: {} / {}", count_text(o.input_tokens), count_text(o.output_tokens))));
  lines.push_back(text_line(fmt::format("Resident: {}", resident_text(o.resident))));
  lines.push_back(text_line(fmt::format("Correlation: trace={} · observation={}", trace, id)));
  lines.push_back(text_line("Attributes: " + json::write_json(o.attributes)));
  return lines;
}

Text scores_lines(const InvocationMonitor& invocation, const TraceObservation& o) {
  Text lines;
  for (const cli::FeedbackRecord& record : invocation.feedback) {
    if (record.observation_id == o.observation_id) feedback_lines(lines, record);
  }
  if (lines.empty()) lines.push_back(text_line("No Score is attached to this observation."));
  return lines;
}

Text events_lines(const TraceObservation& o) {
  Text lines;
  lines.push_back(text_line(fmt::format("{}  {}  {}{}", duration_text(o.duration), o.name,
                                        observation_status_label(o.status), error_suffix(o))));
  lines.push_back(text_line("Attributes: " + json::write_json(o.attributes)));
  return lines;
}

}  // namespace

Text observation_detail_lines(const InvocationMonitor& invocation, const TraceObservation& observation,
                              std::string_view search, std::uint8_t tab, bool no_color) {
  Text lines;
  switch (tab) {
    case detail_tab::kIo: lines = io_lines(observation, no_color); break;
    case detail_tab::kMetadata: lines = metadata_lines(invocation, observation); break;
    case detail_tab::kScores: lines = scores_lines(invocation, observation); break;
    case detail_tab::kEvents: lines = events_lines(observation); break;
    default: lines = summary_lines(observation); break;
  }
  lines.push_back(text_line(search_status_line(search, observation_matches_search(invocation, observation, search))));
  return lines;
}

Text vanished_observation_lines(const Uuid& observation_id, std::string_view search) {
  Text lines;
  lines.push_back(text_line(fmt::format("Observation {} is no longer in this Trace", observation_id)));
  lines.push_back(text_line(search_status_line(search, false)));
  return lines;
}

}  // namespace wexo::tui::view
