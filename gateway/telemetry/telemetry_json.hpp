/*
 * Specialises the codec's traits templates so that a table per type ties wire names to C++ members
 * and enumerators. The codec finds a table by the type of the member it handles: a batch leads to
 * its events, summaries, host metrics and terminal, and a feedback payload leads to its feedback
 * record. Tables of nested types stand before those of the records that hold them, because C++
 * needs a specialisation declared before the first use that would instantiate it.
 */
#pragma once
// Field tables of the telemetry records (telemetry_records.hpp) for the JSON record codec. Include
// this only where a record is nested in another record; everyone else goes through
// telemetry_codec.hpp.
//
// Optional members: absent and null read alike as absent; left out when written. `events` and
// `droppedEvents` may be missing (empty list, 0) but not null. The array form of a batch may end
// after its seventh value; that of the host metrics holds at most two values and may be empty.

#include "common/json/codec.hpp"
#include "common/json/uuid_codec.hpp"
#include "gateway/telemetry/telemetry_records.hpp"

#include <array>
#include <string_view>
#include <tuple>

namespace wexo::json {

template <>
struct EnumTraits<telemetry::TraceStageStatus> {
  using S = telemetry::TraceStageStatus;
  // Each pair ties a wire word to an enumerator. Renaming the enumerator leaves the wire format
  // alone, whereas editing the quoted word changes what peers must send and expect.
  static constexpr std::array words = {word("started", S::started), word("completed", S::completed),
                                       word("failed", S::failed)};
};

template <>
struct EnumTraits<telemetry::TraceDeliveryStatus> {
  using S = telemetry::TraceDeliveryStatus;
  // The word "failed" is also a stage status, but the tables are looked up by enum type, so
  // "completed" is not accepted as a delivery status.
  static constexpr std::array words = {word("delivered", S::delivered), word("failed", S::failed)};
};

template <>
struct EnumTraits<telemetry::RuntimeTelemetryTerminalStatus> {
  using S = telemetry::RuntimeTelemetryTerminalStatus;
  // The word "error" is a status here; the text that may go with it is the separate member "error"
  // of the terminal record.
  static constexpr std::array words = {word("completed", S::completed), word("cancelled", S::cancelled),
                                       word("error", S::error)};
};

template <>
struct EnumTraits<telemetry::ApplicationFeedbackEvent> {
  using E = telemetry::ApplicationFeedbackEvent;
  // The spelling differs from that of the other enums (upper case with underscores), so the words
  // cannot be derived from a common rule and must be kept literally.
  static constexpr std::array words = {word("OUTPUT_ACCEPTED", E::output_accepted),
                                       word("ACTION_APPLIED", E::action_applied),
                                       word("FRAME_PRESENTED", E::frame_presented)};
};

template <>
struct EnumTraits<telemetry::ApplicationFeedbackOutcome> {
  using O = telemetry::ApplicationFeedbackOutcome;
  static constexpr std::array words = {word("pass", O::pass), word("fail", O::fail), word("unknown", O::unknown),
                                       word("notApplicable", O::not_applicable)};
};

template <>
struct RecordTraits<telemetry::TraceInvocationStarted> {
  using T = telemetry::TraceInvocationStarted;
  static constexpr std::string_view name = "variant TraceTelemetry::InvocationStarted";
  // Only the model may be missing. Validation still refuses a model that is present but empty.
  static constexpr auto fields = std::tuple{field("provider_key", &T::provider_key),
                                            field("capability", &T::capability), optional("model", &T::model)};
};

template <>
struct RecordTraits<telemetry::TraceProviderStage> {
  using T = telemetry::TraceProviderStage;
  static constexpr std::string_view name = "variant TraceTelemetry::ProviderStage";
  // Members that depend on the status are merely optional here, because a table cannot relate one
  // member to another. A "started" event with elapsed_ms 5 therefore decodes, and is refused later
  // by the check of the stage event in telemetry_validation.cpp.
  static constexpr auto fields = std::tuple{field("observation_id", &T::observation_id),
                                            field("stage", &T::stage),
                                            field("status", &T::status),
                                            field("start_offset_ms", &T::start_offset_ms),
                                            optional("end_offset_ms", &T::end_offset_ms),
                                            optional("elapsed_ms", &T::elapsed_ms),
                                            optional("request_elapsed_ms", &T::request_elapsed_ms),
                                            optional("input_tokens", &T::input_tokens),
                                            optional("output_tokens", &T::output_tokens),
                                            optional("resident", &T::resident),
                                            optional("error", &T::error)};
};

template <>
struct RecordTraits<telemetry::TraceDelivery> {
  using T = telemetry::TraceDelivery;
  static constexpr std::string_view name = "variant TraceTelemetry::Delivery";
  // Unlike a stage, a delivery has no "started" form, so its end offset and elapsed time are
  // required. The error stays optional in the table although validation demands it when the status
  // is "failed".
  static constexpr auto fields =
      std::tuple{field("observation_id", &T::observation_id),   field("status", &T::status),
                 field("start_offset_ms", &T::start_offset_ms), field("end_offset_ms", &T::end_offset_ms),
                 field("elapsed_ms", &T::elapsed_ms),           optional("error", &T::error)};
};

template <>
struct TaggedTraits<telemetry::TraceTelemetry> {
  static constexpr std::string_view name = "TraceTelemetry";
  static constexpr std::string_view tag = "type";
  // The words stand in the order of the alternatives of the TraceTelemetry variant, and nothing
  // else here links the two: index 1 is both "providerStage" and TraceProviderStage. A new or
  // moved alternative needs the same change in this array, or events would carry the wrong tag.
  static constexpr std::array<std::string_view, 3> words = {"invocationStarted", "providerStage", "delivery"};
};

template <>
struct RecordTraits<telemetry::TraceIoSummary> {
  using T = telemetry::TraceIoSummary;
  static constexpr std::string_view name = "TraceIoSummary";
  // The `bounded` flag of the summary is deliberately not a wire member: it is neither written nor
  // accepted, since unknown members are refused. Validation skips its checks when the flag is set,
  // so listing it would let a payload switch off its own checks.
  static constexpr auto fields = std::tuple{field("value", &T::value), field("truncated", &T::truncated)};
};

template <>
struct RecordTraits<telemetry::RuntimeHostMetrics> {
  using T = telemetry::RuntimeHostMetrics;
  static constexpr std::string_view name = "RuntimeHostMetrics";
  // Both entries are trailing, so the array forms [], [10] and [10, 20] all decode; [null, 20]
  // gives only the total.
  static constexpr auto fields = std::tuple{optional("processRssBytes", &T::process_rss_bytes).trailing(),
                                            optional("totalMemoryBytes", &T::total_memory_bytes).trailing()};
};

template <>
struct RecordTraits<telemetry::RuntimeTelemetryTerminal> {
  using T = telemetry::RuntimeTelemetryTerminal;
  static constexpr std::string_view name = "RuntimeTelemetryTerminal";
  // The end time is an absolute clock value and the duration a length, so they are carried
  // separately and neither is computed from the other here.
  static constexpr auto fields = std::tuple{field("status", &T::status), field("durationMs", &T::duration_ms),
                                            field("endedAtMs", &T::ended_at_ms), optional("error", &T::error)};
};

template <>
struct RecordTraits<telemetry::RuntimeTelemetryBatch> {
  using T = telemetry::RuntimeTelemetryBatch;
  static constexpr std::string_view name = "RuntimeTelemetryBatch";
  // The order of the entries fixes the positions in the array form, so a new member belongs at the
  // end. An array of eight values stops after `events` and leaves droppedEvents at 0. One of seven
  // values also decodes, but it has neither events nor a terminal, so
  // validate_runtime_telemetry_batch refuses it.
  static constexpr auto fields = std::tuple{field("deploymentId", &T::deployment_id),
                                            field("traceId", &T::trace_id),
                                            field("invocationId", &T::invocation_id),
                                            field("projectId", &T::project_id),
                                            field("endpoint", &T::endpoint),
                                            field("agentId", &T::agent_id),
                                            field("startedAtMs", &T::started_at_ms),
                                            with_default("events", &T::events),
                                            with_default("droppedEvents", &T::dropped_events),
                                            optional("rootInputSummary", &T::root_input_summary).trailing(),
                                            optional("rootOutputSummary", &T::root_output_summary).trailing(),
                                            optional("hostMetrics", &T::host_metrics).trailing(),
                                            optional("terminal", &T::terminal).trailing()};
};

template <>
struct RecordTraits<telemetry::ApplicationFeedback> {
  using T = telemetry::ApplicationFeedback;
  static constexpr std::string_view name = "ApplicationFeedback";
  // The message and the path are independent of the outcome: a "fail" without either still
  // decodes.
  static constexpr auto fields = std::tuple{field("event", &T::event), field("outcome", &T::outcome),
                                            optional("message", &T::message), optional("path", &T::path)};
};

template <>
struct RecordTraits<telemetry::ApplicationFeedbackPayload> {
  using T = telemetry::ApplicationFeedbackPayload;
  static constexpr std::string_view name = "ApplicationFeedbackPayload";
  // The table fixes presence and type only. A payload with startOffsetMs 900 and endOffsetMs 100
  // decodes, so the order of the offsets has to be checked after decoding.
  static constexpr auto fields =
      std::tuple{field("requestId", &T::request_id), field("observationId", &T::observation_id),
                 field("startOffsetMs", &T::start_offset_ms), field("endOffsetMs", &T::end_offset_ms),
                 field("feedback", &T::feedback)};
};

}  // namespace wexo::json
