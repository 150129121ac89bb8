// The whole trace's Summary tab: the runtime and application outcome, the transcript and the
// conversation, the timings, and what the latest observation of each stage tells.
#include <fmt/format.h>

#include <array>

#include "cli/monitor/result_labels.hpp"
#include "cli/tui/view/detail_pane.hpp"
#include "cli/tui/view/display_text.hpp"
#include "cli/tui/view/trace_messages.hpp"

namespace wexo::tui::view {
namespace {

using toolkit::Style;
using toolkit::Text;
namespace obs = cli::observation_status;

// Stage numbers run from 0 to 11. The arrays and loops below are sized by this, and an observation
// with a higher stage number is left out of the stage analysis.
constexpr std::uint8_t kStageCount = 12;

// Only the latest observation (in arrival order) of each stage counts.
struct StageAnalysis {
  // Borrowed pointers into the invocation's observations, null for a stage nobody reported. They
  // hold only while that container is left unchanged, so the analysis is built and used within one
  // call.
  std::array<const TraceObservation*, kStageCount> latest{};
  std::optional<std::uint8_t> first_failed;

  explicit StageAnalysis(const InvocationMonitor& invocation) {
    for (const TraceObservation& observation : invocation.observations) {
      // A later observation replaces an earlier one, so a stage that failed and then passed counts
      // as passed. The bound check keeps a larger stage number from indexing past the array.
      if (observation.stage < kStageCount) latest[observation.stage] = &observation;
    }
    // Runs after the whole list has been read, because a later observation can still clear a
    // failure. The lowest failed stage number wins, not the earliest in time: if stage 7 failed
    // first and stage 4 afterwards, the result is 4.
    for (std::uint8_t s = 0; s < kStageCount && !first_failed; ++s) {
      if (latest[s] != nullptr && latest[s]->status == obs::kFailed) first_failed = s;
    }
  }

  // An observation whose status is unknown counts the same as no observation at all.
  bool reported(std::uint8_t s) const { return latest[s] != nullptr && latest[s]->status != obs::kUnknown; }
};

// Names the highest passed stage below an exclusive bound. With stage 5 failed, only stages 4 down
// to 0 are considered, so a pass recorded for stage 7 is not named. After a timeout without a
// failed stage the search starts just below the deliver stage; otherwise it covers every stage.
std::string last_successful(const StageAnalysis& stages, const InvocationMonitor& invocation) {
  std::uint8_t bound = kStageCount;
  if (stages.first_failed) {
    bound = *stages.first_failed;
  } else if (invocation.status == cli::invocation_status::kTimeout) {
    bound = cli::trace_stage::kDeliver;
  }
  // The test reads s before decrementing it, so the body sees bound - 1 down to 0. A plain s >= 0
  // test would never end, since s is unsigned.
  for (std::uint8_t s = bound; s-- > 0;) {
    if (stages.latest[s] != nullptr && stages.latest[s]->status == obs::kPassed) {
      return std::string(cli::stage_label(s));
    }
  }
  return "none observed";
}

// A failed stage takes precedence over a timeout of the invocation. Its label stands alone when
// the observation carries no error text.
std::string first_error(const StageAnalysis& stages, const InvocationMonitor& invocation) {
  if (stages.first_failed) {
    const std::string_view label = cli::stage_label(*stages.first_failed);
    const auto& error = stages.latest[*stages.first_failed]->error;
    return error ? fmt::format("{}: {}", label, *error) : std::string(label);
  }
  return invocation.status == cli::invocation_status::kTimeout ? "request idle timeout" : "none observed";
}

// Blocked stages are those after the first failure that reported nothing. With stages 0 to 3
// passed, 4 failed, 5 skipped and the rest silent, this gives 6 stages reported and 6 blocked.
// Without a failure nothing is blocked, and the second part is left out.
std::string telemetry_text(const StageAnalysis& stages) {
  std::size_t reported = 0;
  std::size_t blocked = 0;
  for (std::uint8_t s = 0; s < kStageCount; ++s) {
    if (stages.reported(s)) ++reported;
    if (stages.first_failed && s > *stages.first_failed && !stages.reported(s)) ++blocked;
  }
  const char* word = reported == 1 ? "stage" : "stages";
  if (blocked == 0) return fmt::format("Telemetry: {} {} reported", reported, word);
  return fmt::format("Telemetry: {} {} reported · {} blocked after failure", reported, word, blocked);
}

// Looks at every observation, not just the latest of each stage, and includes those still running.
// On equal durations the later one wins because of the >= comparison.
std::string longest_observed(const InvocationMonitor& invocation) {
  const TraceObservation* longest = nullptr;
  for (const TraceObservation& observation : invocation.observations) {
    if (observation.status == obs::kUnknown) continue;
    if (longest == nullptr || observation.duration >= longest->duration) longest = &observation;
  }
  return longest != nullptr ? fmt::format("{} {}", longest->name, duration_text(longest->duration)) : "unknown";
}

// The transcript of a transcription's output, when it has one.
const std::string* transcript(const InvocationMonitor& invocation) {
  if (invocation.capability != "transcription" || !invocation.output_summary) return nullptr;
  const Json& output = *invocation.output_summary;
  if (!output.is_object()) return nullptr;
  const auto text = output.find("text");
  // Points into the invocation's own output, so it is valid only as long as that value is. An
  // empty string is still a transcript and gets its heading.
  return text != output.end() && text->is_string() ? text->get_ptr<const std::string*>() : nullptr;
}

// The conversation of the captured input and output, when there is one.
void append_conversation(Text& lines, const InvocationMonitor& invocation, bool after_transcript, bool no_color) {
  std::vector<const Json*> input_messages;
  std::vector<const Json*> output_messages;
  if (invocation.input_summary) input_messages = find_chat_messages(*invocation.input_summary);
  if (invocation.output_summary) output_messages = find_chat_messages(*invocation.output_summary);
  const Json* system = nullptr;
  if (invocation.input_summary && invocation.input_summary->is_object()) {
    const auto found = invocation.input_summary->find("system");
    // A separate "system" entry is used only if no input message already has the system role;
    // otherwise the prompt would appear twice.
    if (found != invocation.input_summary->end() && !has_system_message(input_messages)) system = &*found;
  }
  if (system == nullptr && input_messages.empty() && output_messages.empty()) return;

  // The blank line sets the conversation off from the transcript above it; without a transcript
  // the heading follows the outcome line directly.
  if (after_transcript) lines.emplace_back();
  lines.push_back(text_line("CONVERSATION", Style{}.with_bold()));
  bool separate = false;
  if (system != nullptr) {
    render_message_block(lines, "SYSTEM", content_items(system), no_color);
    separate = true;
  }
  for (const auto* messages : {&input_messages, &output_messages}) {
    for (const Json* message : *messages) {
      // Blank lines go between blocks only: the first block, be it the system prompt or a message,
      // follows the heading at once.
      if (separate) lines.emplace_back();
      render_message(lines, *message, no_color);
      separate = true;
    }
  }
}

// A finished invocation has a fixed duration. Until then the time since it was first seen is used,
// so the total grows with each new value of now.
MonitorDuration total_of(const InvocationMonitor& invocation, SteadyInstant now) {
  return invocation.duration ? *invocation.duration : MonitorDuration::from_steady(now - invocation.seen_at);
}

}  // namespace

// Any end kind not listed, including one this code does not know, reads as still running.
std::string_view runtime_label(std::uint8_t end_kind) {
  namespace end = cli::invocation_end;
  switch (end_kind) {
    case end::kDelivered: return "Runtime passed";
    case end::kProviderFailed:
    case end::kDeliveryFailed:
    case end::kPreflightFailed: return "Runtime failed";
    case end::kTimedOut: return "Runtime timed out";
    default: return "Runtime running";
  }
}

// Judges the latest record of each of the three feedback events. One failure decides at once, even
// after an unknown was noted. Pass, not applicable and a missing third event give "unknown", as
// does an empty list; "passed" needs a pass or not applicable for all three.
std::string_view application_label(const std::vector<cli::FeedbackRecord>& feedback) {
  namespace outcome = cli::feedback_outcome;
  std::array<const cli::FeedbackRecord*, 3> latest{};
  for (const cli::FeedbackRecord& record : feedback) {
    if (record.event < latest.size()) latest[record.event] = &record;
  }
  bool unknown = false;
  for (const cli::FeedbackRecord* record : latest) {
    if (record != nullptr && record->outcome == outcome::kFail) return "Application failed";
    if (record == nullptr || (record->outcome != outcome::kPass && record->outcome != outcome::kNotApplicable)) {
      unknown = true;
    }
  }
  return unknown ? "Application outcome unknown" : "Application passed";
}

// The search text removes no lines here; it affects only the closing status line, which is told
// whether any trace item matched.
Text trace_summary_lines(const InvocationMonitor& invocation, SteadyInstant now, std::string_view search,
                         bool no_color) {
  Text lines;
  lines.push_back(
      text_line(fmt::format("{} · {}", runtime_label(invocation.end_kind), application_label(invocation.feedback))));
  const std::string* text = transcript(invocation);
  if (text != nullptr) {
    lines.push_back(text_line("TRANSCRIPTION", Style{}.with_bold()));
    lines.push_back(text_line(*text));
  }
  append_conversation(lines, invocation, text != nullptr, no_color);

  // Built once and shared by the three stage lines below, so they agree on which stage failed
  // first.
  const StageAnalysis stages(invocation);
  lines.push_back(text_line("Total: " + duration_text(total_of(invocation, now))));
  lines.push_back(text_line("Longest observed: " + longest_observed(invocation)));
  lines.push_back(text_line("Last successful observation: " + last_successful(stages, invocation)));
  lines.push_back(text_line("First error/timeout: " + first_error(stages, invocation)));
  lines.push_back(text_line(telemetry_text(stages)));
  lines.push_back(text_line("Error: " + invocation.error.value_or("none")));
  lines.push_back(text_line(search_status_line(search, !trace_items(invocation, search).empty())));
  return lines;
}

}  // namespace wexo::tui::view
