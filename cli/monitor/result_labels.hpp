#pragma once
// The fixed label tables that turn the monitor's status codes into the texts of the trace export
// and of the terminal UI's status lines. A code outside its table gives "unknown".

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/value.hpp"

namespace wexo::cli {

// Status of a trace observation: "active", "passed", "failed", "skipped", "unknown".
Json observation_status_json(std::uint8_t status);
// `ApplicationFeedbackEvent`: "outputAccepted", "actionApplied", "framePresented".
Json feedback_event_json(std::uint8_t event);
// `ApplicationFeedbackOutcome`: "pass", "fail", "unknown", "notApplicable".
Json feedback_outcome_json(std::uint8_t outcome);
// How an invocation ended: "delivered", "providerFailed", "timedOut", "deliveryFailed",
// "preflightFailed".
Json invocation_outcome_json(std::uint8_t end_kind);

// The display label of a trace stage code: "Connect", "Queue", "Load", "Tokenize", "Prefill",
// "First token", "Decode", "Validate", "Deliver", "App accepted", "Action", "Frame"; empty for the
// no-stage code 12 and beyond.
std::string_view stage_label(std::uint8_t stage);

// The label of an application feedback stage (9, 10 or 11) followed by " failed".
std::string feedback_stage_failed_label(std::uint8_t stage);

}  // namespace wexo::cli
