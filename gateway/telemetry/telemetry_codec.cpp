/*
 * Binds the telemetry records to the JSON codec: the field tables included here let the codec
 * templates work on these types, so callers of the functions below need neither the tables nor the
 * templates. Encoding returns a plain value, while decoding returns a Result that holds either the
 * record or a json::JsonError for a value that does not fit.
 */
#include "gateway/telemetry/telemetry_codec.hpp"

#include "gateway/telemetry/telemetry_json.hpp"

namespace wexo::telemetry {

Json encode_runtime_telemetry_batch(const RuntimeTelemetryBatch& batch) { return json::to_value(batch); }

Result<RuntimeTelemetryBatch, json::JsonError> decode_runtime_telemetry_batch(const Json& value) {
  return json::decode_record_from_value<RuntimeTelemetryBatch>(value);
}

Json encode_application_feedback(const ApplicationFeedbackPayload& payload) { return json::to_value(payload); }

Result<ApplicationFeedbackPayload, json::JsonError> decode_application_feedback(const Json& value) {
  return json::decode_record_from_value<ApplicationFeedbackPayload>(value);
}

Json encode_trace_telemetry(const TraceTelemetry& event) { return json::to_value(event); }

Result<TraceTelemetry, json::JsonError> decode_trace_telemetry(const Json& value) {
  // TraceTelemetry is a variant, so its "type" member selects which of the event tables reads the
  // rest.
  return json::decode_record_from_value<TraceTelemetry>(value);
}

Json encode_trace_io_summary(const TraceIoSummary& summary) { return json::to_value(summary); }

Result<TraceIoSummary, json::JsonError> decode_trace_io_summary(const Json& value) {
  return json::decode_record_from_value<TraceIoSummary>(value);
}

}  // namespace wexo::telemetry
