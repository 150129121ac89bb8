/*
 * Turns one telemetry record into the stage event that provider stages and deliveries share, with
 * millisecond counts as durations and enums as byte codes. Both overloads start from a default
 * event, so what a record does not supply, such as a delivery's token counts, keeps its default.
 */
#include "cli/monitor/stage_events.hpp"

#include "cli/monitor/trace_observation.hpp"

namespace wexo::cli {
namespace {

std::optional<MonitorDuration> optional_millis(const std::optional<std::uint64_t>& ms) {
  if (!ms) return std::nullopt;
  return MonitorDuration::from_millis(*ms);
}

}  // namespace

MonitorEvent::Stage monitor_stage_event(const Uuid& invocation_id, const telemetry::TraceProviderStage& stage) {
  MonitorEvent::Stage out;
  out.input_tokens = stage.input_tokens;
  out.output_tokens = stage.output_tokens;
  out.error = stage.error;
  out.start_offset = MonitorDuration::from_millis(stage.start_offset_ms);
  // A missing elapsed time becomes zero, whereas a missing end offset or request time stays
  // absent.
  out.elapsed = MonitorDuration::from_millis(stage.elapsed_ms.value_or(0));
  out.end_offset = optional_millis(stage.end_offset_ms);
  out.request_elapsed = optional_millis(stage.request_elapsed_ms);
  out.invocation_id = invocation_id;
  out.observation_id = stage.observation_id;
  // Three states in one byte: 1 resident, 0 not resident, 2 when the record does not say.
  out.resident = stage.resident ? static_cast<std::uint8_t>(*stage.resident ? 1 : 0) : std::uint8_t{2};
  out.status = static_cast<std::uint8_t>(stage.status);
  // For example, runtime value 4 becomes 5, kFirstToken.
  out.stage = static_cast<std::uint8_t>(static_cast<std::uint8_t>(stage.stage) + 1);
  return out;
}

MonitorEvent::Stage monitor_stage_event(const Uuid& invocation_id, const telemetry::TraceDelivery& delivery) {
  MonitorEvent::Stage out;
  out.error = delivery.error;
  out.start_offset = MonitorDuration::from_millis(delivery.start_offset_ms);
  out.elapsed = MonitorDuration::from_millis(delivery.elapsed_ms);
  out.end_offset = MonitorDuration::from_millis(delivery.end_offset_ms);
  out.invocation_id = invocation_id;
  out.observation_id = delivery.observation_id;
  // A provider stage's status is copied unshifted, but a delivery's 0 becomes 1, the code of
  // kPassed.
  out.status = static_cast<std::uint8_t>(static_cast<std::uint8_t>(delivery.status) + 1);
  out.stage = trace_stage::kDeliver;
  return out;
}

}  // namespace wexo::cli
