#pragma once
// The payload records of two gateway events, and of the trace observation uploads:
//
//   "runtime.telemetry"            RuntimeTelemetryBatch       what the gateway observed while it ran
//                                                              one invocation (gateway -> Server)
//   "trace.applicationFeedback"    ApplicationFeedbackPayload  an application's verdict on an output
//
// A trace event (TraceTelemetry) is one of three variants, tagged on the wire by the member "type"
// ("invocationStarted", "providerStage", "delivery"), with snake_case members; the other records use
// camelCase names. Field tables: telemetry_json.hpp; encoding and decoding: telemetry_codec.hpp;
// checks: telemetry_validation.hpp. Every record is strict (unknown members refused).

#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"
#include "runtime/provider_stage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wexo::telemetry {

using runtime::ProviderStage;

enum class TraceStageStatus : std::uint8_t { started, completed, failed };
enum class TraceDeliveryStatus : std::uint8_t { delivered, failed };
enum class RuntimeTelemetryTerminalStatus : std::uint8_t { completed, cancelled, error };
// "OUTPUT_ACCEPTED", "ACTION_APPLIED", "FRAME_PRESENTED"
enum class ApplicationFeedbackEvent : std::uint8_t { output_accepted, action_applied, frame_presented };
// "pass", "fail", "unknown", "notApplicable"
enum class ApplicationFeedbackOutcome : std::uint8_t { pass, fail, unknown, not_applicable };

// "invocationStarted": what serves the invocation.
struct TraceInvocationStarted {
  std::string provider_key;
  std::string capability;
  std::optional<std::string> model;

  bool operator==(const TraceInvocationStarted&) const = default;
};

// "providerStage": one stage began ("started") or ended ("completed", "failed"). Both events of a
// stage carry the same observation id and start offset. Offsets are ms after the batch's start.
struct TraceProviderStage {
  Uuid observation_id;
  ProviderStage stage = ProviderStage::queue;
  TraceStageStatus status = TraceStageStatus::started;
  std::uint64_t start_offset_ms = 0;
  std::optional<std::uint64_t> end_offset_ms;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::uint64_t> request_elapsed_ms;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<bool> resident;
  std::optional<std::string> error;

  bool operator==(const TraceProviderStage&) const = default;
};

// "delivery": the result was handed back, or could not be.
struct TraceDelivery {
  Uuid observation_id;
  TraceDeliveryStatus status = TraceDeliveryStatus::delivered;
  std::uint64_t start_offset_ms = 0;
  std::uint64_t end_offset_ms = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> error;

  bool operator==(const TraceDelivery&) const = default;
};

using TraceTelemetry = std::variant<TraceInvocationStarted, TraceProviderStage, TraceDelivery>;

// Written as {} when both are absent.
struct RuntimeHostMetrics {
  std::optional<std::uint64_t> process_rss_bytes;   // `processRssBytes`
  std::optional<std::uint64_t> total_memory_bytes;  // `totalMemoryBytes`

  bool operator==(const RuntimeHostMetrics&) const = default;
};

struct RuntimeTelemetryTerminal {
  RuntimeTelemetryTerminalStatus status = RuntimeTelemetryTerminalStatus::completed;
  std::uint64_t duration_ms = 0;  // `durationMs`
  std::uint64_t ended_at_ms = 0;  // `endedAtMs`, ms since the Unix epoch
  std::optional<std::string> error;

  bool operator==(const RuntimeTelemetryTerminal&) const = default;
};

// The payload of "runtime.telemetry". Members 1 to 9 are always written; the four optional ones
// are left out when absent. The array form needs the first seven values.
struct RuntimeTelemetryBatch {
  Uuid deployment_id;         // `deploymentId`
  std::string trace_id;       // `traceId`
  std::string invocation_id;  // `invocationId`
  std::string project_id;     // `projectId`
  std::string endpoint;
  std::string agent_id;                               // `agentId`
  std::uint64_t started_at_ms = 0;                    // `startedAtMs`, ms since the Unix epoch
  std::vector<TraceTelemetry> events;                 // oldest first; default empty (null refused)
  std::uint32_t dropped_events = 0;                   // `droppedEvents`; default 0 (null refused)
  std::optional<TraceIoSummary> root_input_summary;   // `rootInputSummary`
  std::optional<TraceIoSummary> root_output_summary;  // `rootOutputSummary`
  std::optional<RuntimeHostMetrics> host_metrics;     // `hostMetrics`
  std::optional<RuntimeTelemetryTerminal> terminal;   // once the invocation has ended

  bool operator==(const RuntimeTelemetryBatch&) const = default;
};

struct ApplicationFeedback {
  ApplicationFeedbackEvent event = ApplicationFeedbackEvent::output_accepted;
  ApplicationFeedbackOutcome outcome = ApplicationFeedbackOutcome::pass;
  std::optional<std::string> message;
  std::optional<std::string> path;  // the place in the output, as a path text

  bool operator==(const ApplicationFeedback&) const = default;
};

// The payload of "trace.applicationFeedback"; every member required. Its limits (offsets, message
// and path lengths) belong to the message validation.
struct ApplicationFeedbackPayload {
  Uuid request_id;                    // `requestId`
  Uuid observation_id;                // `observationId`
  std::uint64_t start_offset_ms = 0;  // `startOffsetMs`
  std::uint64_t end_offset_ms = 0;    // `endOffsetMs`
  ApplicationFeedback feedback;

  bool operator==(const ApplicationFeedbackPayload&) const = default;
};

}  // namespace wexo::telemetry
