#pragma once
// The trace lines and application feedback of one invocation as the terminal UI holds them, and the
// stage and status codes they use.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/monitor/monitor_duration.hpp"
#include "common/json/value.hpp"
#include "common/uuid.hpp"

namespace wexo::cli {

// Stage codes of a trace: 1 to 7 the runtime's provider stages, 8 the delivery, 9 to 11 the
// application feedback events; kNoStage means none.
namespace trace_stage {
inline constexpr std::uint8_t kConnect = 0;
inline constexpr std::uint8_t kFirstToken = 5;
inline constexpr std::uint8_t kDecode = 6;
inline constexpr std::uint8_t kValidate = 7;
inline constexpr std::uint8_t kDeliver = 8;
inline constexpr std::uint8_t kAppAccepted = 9;
inline constexpr std::uint8_t kFrame = 11;
inline constexpr std::uint8_t kNoStage = 12;
}  // namespace trace_stage

// Status of one observation (a stage event's status uses the first three codes).
namespace observation_status {
inline constexpr std::uint8_t kActive = 0;
inline constexpr std::uint8_t kPassed = 1;
inline constexpr std::uint8_t kFailed = 2;
inline constexpr std::uint8_t kSkipped = 3;
inline constexpr std::uint8_t kUnknown = 4;
}  // namespace observation_status

// Kind of an observation.
namespace observation_kind {
inline constexpr std::uint8_t kGeneration = 0;
inline constexpr std::uint8_t kSpan = 1;
inline constexpr std::uint8_t kEvent = 2;
}  // namespace observation_kind

// `ApplicationFeedbackEvent` and `ApplicationFeedbackOutcome` codes.
namespace feedback_event {
inline constexpr std::uint8_t kOutputAccepted = 0;
inline constexpr std::uint8_t kActionApplied = 1;
inline constexpr std::uint8_t kFramePresented = 2;
}  // namespace feedback_event
namespace feedback_outcome {
inline constexpr std::uint8_t kPass = 0;
inline constexpr std::uint8_t kFail = 1;
inline constexpr std::uint8_t kUnknown = 2;
inline constexpr std::uint8_t kNotApplicable = 3;
}  // namespace feedback_outcome

struct TraceObservation {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::string name;  // the stage label, or the feedback event label
  std::optional<std::string> provider_key;
  std::optional<std::string> model;
  std::optional<std::string> capability;
  std::optional<std::string> error;  // already redacted
  MonitorDuration duration;
  std::optional<MonitorDuration> start_offset;  // relative to the invocation's start
  std::optional<MonitorDuration> end_offset;
  std::optional<MonitorDuration> request_elapsed;
  Json attributes;  // the step's metadata object
  std::optional<Json> model_parameters;
  std::optional<Json> input;
  std::optional<Json> output;  // a feedback observation's feedback object
  Uuid observation_id;
  std::optional<Uuid> parent_id;
  std::uint8_t kind = observation_kind::kSpan;
  std::optional<bool> resident;
  std::uint8_t status = observation_status::kActive;
  std::uint8_t stage = trace_stage::kNoStage;
};

// One application feedback of an invocation (its scores).
struct FeedbackRecord {
  std::optional<std::string> message;  // redacted
  std::optional<std::string> path;
  Uuid observation_id;
  std::uint8_t event = feedback_event::kOutputAccepted;
  std::uint8_t outcome = feedback_outcome::kPass;
};

}  // namespace wexo::cli
