#pragma once
// JSON value <-> telemetry records (telemetry_records.hpp). Encoding gives an object whose members
// are sorted by name, optional members left out when absent; decoding reads a value under the
// record rules (object or array form, unknown members refused, a repeated key was already collapsed
// to its last value by the reader) and never checks limits: that is telemetry_validation.hpp.
//
//   Json payload = encode_runtime_telemetry_batch(batch);
//   auto batch = decode_runtime_telemetry_batch(frame_payload);   // or the decoder's explanation

#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "gateway/telemetry/telemetry_records.hpp"

namespace wexo::telemetry {

Json encode_runtime_telemetry_batch(const RuntimeTelemetryBatch& batch);
Result<RuntimeTelemetryBatch, json::JsonError> decode_runtime_telemetry_batch(const Json& value);

Json encode_application_feedback(const ApplicationFeedbackPayload& payload);
Result<ApplicationFeedbackPayload, json::JsonError> decode_application_feedback(const Json& value);

// One trace event, as uploads of trace observations carry them.
Json encode_trace_telemetry(const TraceTelemetry& event);
Result<TraceTelemetry, json::JsonError> decode_trace_telemetry(const Json& value);

Json encode_trace_io_summary(const TraceIoSummary& summary);
Result<TraceIoSummary, json::JsonError> decode_trace_io_summary(const Json& value);

}  // namespace wexo::telemetry
