#pragma once
// The trace inspector's detail pane as pure line builders: the lines of each tab (Summary, I/O,
// Metadata, Scores, Events) for the whole trace or one focused observation, and the pane's title.
// `render_detail_pane` (render.hpp) frames them; nothing is kept between frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/tui/model/tui_model.hpp"
#include "cli/tui/toolkit/text.hpp"

namespace wexo::tui::view {

namespace detail_tab {
inline constexpr std::uint8_t kSummary = 0;
inline constexpr std::uint8_t kIo = 1;
inline constexpr std::uint8_t kMetadata = 2;
inline constexpr std::uint8_t kScores = 3;
inline constexpr std::uint8_t kEvents = 4;
}  // namespace detail_tab

// "Summary", "I/O", "Metadata", "Scores", "Events" (a tab beyond Events counts as Summary).
std::string_view detail_tab_name(std::uint8_t tab);

// " Summary · Trace ", or " Summary · <observation name> " ("Observation" when it is gone).
std::string detail_pane_title(const InvocationMonitor& invocation, const TraceItem& focused, std::uint8_t tab);

// Every line of the pane for the focused item and tab, before wrapping and scrolling.
toolkit::Text detail_pane_lines(const InvocationMonitor& invocation, SteadyInstant now, std::string_view search,
                                const TraceItem& focused, std::uint8_t tab, bool no_color);

// The tabs of the whole trace.
toolkit::Text trace_summary_lines(const InvocationMonitor& invocation, SteadyInstant now, std::string_view search,
                                  bool no_color);
toolkit::Text trace_io_lines(const InvocationMonitor& invocation, std::string_view search, bool no_color);
toolkit::Text trace_metadata_lines(const InvocationMonitor& invocation, std::string_view search);
toolkit::Text trace_scores_lines(const InvocationMonitor& invocation, std::string_view search);
toolkit::Text trace_events_lines(const InvocationMonitor& invocation, std::string_view search);

// The tabs of one observation of the invocation.
toolkit::Text observation_detail_lines(const InvocationMonitor& invocation, const TraceObservation& observation,
                                       std::string_view search, std::uint8_t tab, bool no_color);
// What every tab shows for a focused observation that is no longer in the trace.
toolkit::Text vanished_observation_lines(const Uuid& observation_id, std::string_view search);

// "Runtime passed" / "Runtime failed" / "Runtime timed out" / "Runtime running" by the end kind.
std::string_view runtime_label(std::uint8_t end_kind);
// From the latest record of each feedback event: "Application failed", "Application outcome
// unknown" or "Application passed".
std::string_view application_label(const std::vector<cli::FeedbackRecord>& feedback);

// The lines of one feedback record: its event and outcome (bold), the event's description, then
// its path and detail when given.
void feedback_lines(toolkit::Text& lines, const cli::FeedbackRecord& record);
// The Events line of one observation, or none when it does not match the search.
std::optional<toolkit::Line> event_row(const InvocationMonitor& invocation, const TraceObservation& observation,
                                       std::string_view search);

// "generation", "span", "event".
std::string_view observation_kind_label(std::uint8_t kind);
// "running", "pass", "failed", "skipped", "unknown".
std::string_view observation_status_label(std::uint8_t status);

}  // namespace wexo::tui::view
