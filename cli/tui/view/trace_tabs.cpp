// The whole trace's I/O, Metadata, Scores and Events tabs, and the feedback and event lines that
// the observation tabs share.
#include <fmt/format.h>

#include "cli/tui/view/detail_pane.hpp"
#include "cli/tui/view/display_text.hpp"
#include "cli/tui/view/trace_messages.hpp"

namespace wexo::tui::view {
namespace {

using toolkit::Style;
using toolkit::Text;

// Any other event value falls to the default and reads as "frame presented". The description
// function below splits the values the same way, and the two must stay in step or a heading would
// sit above the wrong explanation.
std::string_view feedback_event_label(std::uint8_t event) {
  switch (event) {
    case cli::feedback_event::kOutputAccepted: return "output accepted";
    case cli::feedback_event::kActionApplied: return "action applied";
    default: return "frame presented";
  }
}

std::string_view feedback_event_description(std::uint8_t event) {
  switch (event) {
    case cli::feedback_event::kOutputAccepted: return "Whether the application accepted and parsed the model output";
    case cli::feedback_event::kActionApplied: return "Whether the requested tool or application action was applied";
    default: return "Whether the resulting frame became visible in the application";
  }
}

// An outcome value not listed here reads as UNKNOWN, so it can never be shown as a pass.
std::string_view feedback_outcome_label(std::uint8_t outcome) {
  switch (outcome) {
    case cli::feedback_outcome::kPass: return "PASS";
    case cli::feedback_outcome::kFail: return "FAIL";
    case cli::feedback_outcome::kNotApplicable: return "N/A";
    default: return "UNKNOWN";
  }
}

// Whether something matched is asked of the trace's items, not of the lines on the tab. A tab can
// therefore report a match although none of its own lines contains the search text.
toolkit::Line whole_trace_search_line(const InvocationMonitor& invocation, std::string_view search) {
  return text_line(search_status_line(search, !trace_items(invocation, search).empty()));
}

}  // namespace

// Values outside the three known kinds read as "unknown".
std::string_view observation_kind_label(std::uint8_t kind) {
  switch (kind) {
    case cli::observation_kind::kGeneration: return "generation";
    case cli::observation_kind::kSpan: return "span";
    case cli::observation_kind::kEvent: return "event";
    default: return "unknown";
  }
}

// Active is shown as "running"; a value not listed shares the "unknown" label with an observation
// that has no known status.
std::string_view observation_status_label(std::uint8_t status) {
  switch (status) {
    case cli::observation_status::kActive: return "running";
    case cli::observation_status::kPassed: return "pass";
    case cli::observation_status::kFailed: return "failed";
    case cli::observation_status::kSkipped: return "skipped";
    default: return "unknown";
  }
}

// Appends two to four lines: the bold heading, such as "OUTPUT ACCEPTED · PASS", its explanation,
// then the path and the detail if the record has them. Lines already in the list stay untouched,
// so records can be appended one after another.
void feedback_lines(Text& lines, const cli::FeedbackRecord& record) {
  lines.push_back(text_line(
      fmt::format("{} · {}", ascii_upper(feedback_event_label(record.event)), feedback_outcome_label(record.outcome)),
      Style{}.with_bold()));
  lines.push_back(text_line(feedback_event_description(record.event)));
  if (record.path) lines.push_back(text_line("Path: " + *record.path));
  if (record.message) lines.push_back(text_line("Detail: " + *record.message));
}

// Returns none when the observation does not match the search, which lets the caller drop the row
// instead of showing an empty line.
std::optional<toolkit::Line> event_row(const InvocationMonitor& invocation, const TraceObservation& observation,
                                       std::string_view search) {
  if (!observation_matches_search(invocation, observation, search)) return std::nullopt;
  // The two optional parts bring their own " · " separator, so a row without them ends cleanly
  // after the status. With both, it reads as duration, name, status, then " · request " with the
  // elapsed time, then " · " with the error.
  return text_line(fmt::format("{}  {}  {}{}{}", duration_text(observation.duration), observation.name,
                               observation_status_label(observation.status),
                               observation.request_elapsed ? " · request " + duration_text(*observation.request_elapsed)
                                                           : std::string(),
                               observation.error ? " · " + *observation.error : std::string()));
}

// Both sections are drawn whatever the search text is; only the last line depends on it.
Text trace_io_lines(const InvocationMonitor& invocation, std::string_view search, bool no_color) {
  Text lines;
  // Dropped is tested first, so a capture with both flags set is reported as dropped. The
  // trace_metadata_lines function tests in the same order, which keeps the two tabs in agreement.
  const char* capture = invocation.capture_dropped     ? "DROPPED — bounded capture queue was full"
                        : invocation.capture_truncated ? "REDACTED + TRUNCATED"
                                                       : "REDACTED + BOUNDED";
  lines.push_back(text_line(fmt::format("Capture: {}", capture)));
  render_io_section(lines, "INPUT", invocation.input_summary, no_color);
  render_io_section(lines, "OUTPUT", invocation.output_summary, no_color);
  lines.push_back(whole_trace_search_line(invocation, search));
  return lines;
}

Text trace_metadata_lines(const InvocationMonitor& invocation, std::string_view search) {
  // The invocation's one ID serves as both trace ID and root observation ID, so the first line and
  // both halves of the correlation line print the same text.
  const std::string id = invocation.invocation_id.to_string();
  const char* capture = invocation.capture_dropped     ? "dropped (capture queue was full)"
                        : invocation.capture_truncated ? "bounded/redacted (truncated)"
                                                       : "bounded/redacted";
  Text lines;
  lines.push_back(text_line("Trace / root observation ID: " + id));
  // Type and name are fixed texts, because this tab describes the root of the trace, which is the
  // invocation itself and not one of its observations.
  lines.push_back(text_line("Type: generation"));
  lines.push_back(text_line("Name: Agent invocation"));
  lines.push_back(text_line("Agent: " + invocation.route_agent_id));
  lines.push_back(text_line("Gateway Agent: " + invocation.agent_id));
  lines.push_back(text_line("Capability: " + invocation.capability));
  lines.push_back(text_line("Provider: " + invocation.provider_key));
  lines.push_back(text_line("Model: " + invocation.model));
  lines.push_back(text_line("Model parameters: " + reported_text(invocation.model_parameters)));
  lines.push_back(text_line(fmt::format("Started (Unix ms): {}", invocation.started_at_ms)));
  lines.push_back(text_line("TTFT: " + optional_duration_text(invocation.ttft)));
  // Shown with one decimal, so 41.27 becomes "41.3 t/s"; a rate that was not measured shows as
  // "--" and not as zero.
  lines.push_back(text_line("Decode rate: " + (invocation.tokens_per_second
                                                   ? fmt::format("{:.1f} t/s", *invocation.tokens_per_second)
                                                   : std::string("--"))));
  lines.push_back(text_line(fmt::format("I/O capture: {}", capture)));
  lines.push_back(text_line(fmt::format("Correlation: trace={} · root={}", id, id)));
  lines.push_back(whole_trace_search_line(invocation, search));
  return lines;
}

// Lists every record in stored order, including earlier ones for the same event. The
// application_label function counts only the latest of each event, so a FAIL may be listed here
// while the summary says the application passed.
Text trace_scores_lines(const InvocationMonitor& invocation, std::string_view search) {
  Text lines;
  for (const cli::FeedbackRecord& record : invocation.feedback) feedback_lines(lines, record);
  // Explains the empty tab, in line with application_label, which also treats absent feedback as
  // unknown.
  if (invocation.feedback.empty()) {
    lines.push_back(text_line("No application feedback was observed."));
    lines.push_back(text_line("Missing feedback is unknown, never a failure."));
  }
  lines.push_back(whole_trace_search_line(invocation, search));
  return lines;
}

// Here the search does filter: only matching observations get a row, in stored order. The result
// is empty when nothing matches or nothing was observed, and no search status line is added.
Text trace_events_lines(const InvocationMonitor& invocation, std::string_view search) {
  Text lines;
  for (const TraceObservation& observation : invocation.observations) {
    if (auto row = event_row(invocation, observation, search)) lines.push_back(std::move(*row));
  }
  return lines;
}

}  // namespace wexo::tui::view
