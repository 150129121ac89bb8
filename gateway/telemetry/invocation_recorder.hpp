#pragma once
// InvocationTelemetryRecorder: the bounded trace telemetry of one relayed invocation. It is shared
// between the invocation's task and the provider's stage observer; every step runs under its mutex
// through locked(), never across a wait.
//
//   auto recorder = std::make_shared<InvocationTelemetryRecorder>(started_event, input_summary);
//   recorder->locked([&](InvocationTelemetry& t) { return record_provider_stage_telemetry(n, 120, t); });
//   auto record = recorder->locked([&](InvocationTelemetry& t) { return close_invocation_telemetry(t, id); });
//
// At most 32 events are kept; what is not kept is counted in dropped_events (at most 10000). Once
// closed, the recorder ignores further events and summaries.

#include "common/uuid.hpp"
#include "gateway/control/upload_records.hpp"
#include "gateway/telemetry/telemetry_records.hpp"
#include "runtime/invocation_events.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace wexo::telemetry {

inline constexpr std::size_t MAX_RECORDED_EVENTS = 32;
inline constexpr std::uint32_t MAX_DROPPED_EVENTS = 10000;

// `count` + 1, at most MAX_DROPPED_EVENTS.
std::uint32_t count_dropped(std::uint32_t count);

struct OpenProviderStage {
  Uuid observation_id;
  std::uint64_t start_offset_ms = 0;
  ProviderStage stage = ProviderStage::queue;
};

// The recorder's state; reach it through InvocationTelemetryRecorder::locked.
struct InvocationTelemetry {
  std::vector<TraceTelemetry> events;
  std::vector<OpenProviderStage> open_stages;
  std::optional<TraceIoSummary> root_input_summary;
  std::optional<TraceIoSummary> root_output_summary;
  std::uint32_t dropped_events = 0;
  bool closed = false;

  // Closed: discarded. Fewer than 32 events: appended. Else discarded and counted.
  void push(TraceTelemetry event);
  // Fewer than 32 events: appended. Else overwrites, and counts, the first started stage with the
  // event's observation id (a stage or delivery event), else the first started stage, else the
  // second event. Ignores the closed flag.
  void push_evicting(TraceTelemetry event);
  // Replaced unless closed.
  void set_root_output_summary(TraceIoSummary summary);
};

class InvocationTelemetryRecorder {
 public:
  // Holding the one InvocationStarted event and the root input summary.
  explicit InvocationTelemetryRecorder(TraceInvocationStarted started,
                                       std::optional<TraceIoSummary> root_input_summary = std::nullopt);

  template <class F>
  decltype(auto) locked(F&& step) {
    std::lock_guard lock(mutex_);
    return step(state_);
  }

 private:
  std::mutex mutex_;
  InvocationTelemetry state_;
};

using InvocationTelemetryRecorderRef = std::shared_ptr<InvocationTelemetryRecorder>;

// A stage notification (started, completed, failed) of a provider as a ProviderStage event, kept
// when there is room (else counted). Returns the event, also when it was not kept; none when the
// recorder is closed or the notification is no stage notification. `request_elapsed_ms` is the
// invocation's offset now.
std::optional<TraceTelemetry> record_provider_stage_telemetry(const runtime::InvocationObserverEvent& notification,
                                                              std::uint64_t request_elapsed_ms,
                                                              InvocationTelemetry& telemetry);

// Every open stage closed as failed at `now_offset_ms` with the redacted error (pushed with
// push_evicting); returns those events. The open stages are consumed.
std::vector<TraceTelemetry> fail_open_provider_stages(InvocationTelemetry& telemetry, std::uint64_t now_offset_ms,
                                                      std::optional<std::string_view> error);

// Closes the recorder and takes out its trace observation record.
control::UploadRuntimeTraceObservations close_invocation_telemetry(InvocationTelemetry& telemetry,
                                                                   const Uuid& request_id);

}  // namespace wexo::telemetry
