/*
 * Turns small numeric codes into fixed texts by using the code as an index into a constant table.
 * The JSON variants share one bounds-checked lookup, while stage labels are returned as views of
 * string literals and use an empty text for codes outside the table.
 */
#include "cli/monitor/result_labels.hpp"

#include <array>

namespace wexo::cli {
namespace {

// N is deduced from the table, so the bound follows its size: feedback event 2 gives
// "framePresented", 3 gives "unknown".
template <std::size_t N>
Json label_of(const std::array<std::string_view, N>& table, std::uint8_t code) {
  return Json(std::string(code < N ? table[code] : std::string_view("unknown")));
}

// Position is the code in these tables, so reordering entries changes the meaning of existing
// codes.
constexpr std::array<std::string_view, 5> kObservationStatus = {"active", "passed", "failed", "skipped", "unknown"};
constexpr std::array<std::string_view, 3> kFeedbackEvent = {"outputAccepted", "actionApplied", "framePresented"};
constexpr std::array<std::string_view, 4> kFeedbackOutcome = {"pass", "fail", "unknown", "notApplicable"};
constexpr std::array<std::string_view, 5> kInvocationOutcome = {"delivered", "providerFailed", "timedOut",
                                                                "deliveryFailed", "preflightFailed"};
constexpr std::array<std::string_view, 12> kStageLabels = {"Connect", "Queue",        "Load",   "Tokenize",
                                                           "Prefill", "First token",  "Decode", "Validate",
                                                           "Deliver", "App accepted", "Action", "Frame"};

}  // namespace

Json observation_status_json(std::uint8_t status) { return label_of(kObservationStatus, status); }
Json feedback_event_json(std::uint8_t event) { return label_of(kFeedbackEvent, event); }
Json feedback_outcome_json(std::uint8_t outcome) { return label_of(kFeedbackOutcome, outcome); }
Json invocation_outcome_json(std::uint8_t end_kind) { return label_of(kInvocationOutcome, end_kind); }

std::string_view stage_label(std::uint8_t stage) { return stage < kStageLabels.size() ? kStageLabels[stage] : ""; }

// Code 10 gives "Action failed"; a code of 12 or more would leave just " failed".
std::string feedback_stage_failed_label(std::uint8_t stage) { return std::string(stage_label(stage)) + " failed"; }

}  // namespace wexo::cli
