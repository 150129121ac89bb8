#pragma once
// The checks on telemetry records. Sender and receiver run the same checks: the gateway before it
// sends a "runtime.telemetry" event or uploads trace observations, the Server when either arrives.
// Each returns the text of the first rule broken ("invalid runtime trace id length",
// "runtime telemetry batch size is out of range", ...) and leaves the record as it is.

#include "common/result.hpp"
#include "gateway/telemetry/telemetry_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wexo::telemetry {

// The protocol layer's error: one human-readable text, no code (the same as protocol::ProtocolError).
using ProtocolError = std::string;

inline constexpr std::size_t MAX_TELEMETRY_EVENTS = 32;
inline constexpr std::uint32_t MAX_DROPPED_TELEMETRY_EVENTS = 10000;
inline constexpr std::uint64_t MAX_TELEMETRY_OFFSET_MS = 86400000;  // offsets and durations: 24 hours
inline constexpr std::uint64_t MAX_TELEMETRY_TOKENS = 1000000000;
inline constexpr std::size_t MAX_TELEMETRY_TEXT_BYTES = 512;

// One event, its fields in declared order.
Result<void, ProtocolError> validate_trace_telemetry_event(const TraceTelemetry& event);

// Identifiers, start time, events or terminal present, event count, dropped count, each event, the
// root summaries, then the terminal's timing and error. deploymentId, hostMetrics and the
// terminal's status are not checked beyond their types.
Result<void, ProtocolError> validate_runtime_telemetry_batch(const RuntimeTelemetryBatch& batch);

// What an upload of trace observations carries beside its request id. An upload without events
// needs at least one root summary.
Result<void, ProtocolError> validate_trace_telemetry_upload(const std::vector<TraceTelemetry>& events,
                                                            std::uint32_t dropped_events,
                                                            const std::optional<TraceIoSummary>& root_input_summary,
                                                            const std::optional<TraceIoSummary>& root_output_summary);

// For each present summary, input first: at most 128 KiB of compact JSON ("root input summary is
// too large"), in the form bounded_trace_io_summary gives ("trace root input summary is not
// canonical"), and not marked untruncated while its value shows truncation ("trace root input
// summary under-reports truncation"); the same texts with "output" for the output summary. A
// summary with `bounded` set (made by bounded_trace_io_summary here) passes as it stands.
Result<void, ProtocolError> validate_root_trace_summaries(const std::optional<TraceIoSummary>& root_input_summary,
                                                          const std::optional<TraceIoSummary>& root_output_summary);

}  // namespace wexo::telemetry
