#pragma once
// Records of the program's monitor client: what it keeps of one invocation and the trace
// input/output event it queues for the display.

#include <array>
#include <cstdint>
#include <optional>

#include "common/json/value.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"

namespace wexo::cli {

// The 16-byte key the monitor client files an invocation under.
using InvocationKey = std::array<std::uint8_t, 16>;

// The monitor client's record of one invocation (the parts the trace event reads).
struct MonitorInvocation {
  std::optional<telemetry::TraceIoSummary> input;
  std::optional<telemetry::TraceIoSummary> output;
};

// An invocation's input and output summaries as one event of the monitor event queue.
struct TraceIoEvent {
  std::optional<Json> input;   // the input summary's value
  std::optional<Json> output;  // the output summary's value
  InvocationKey invocation_key{};
  bool truncated = false;
};

// None when the record has neither summary; otherwise the present values copied and truncated when
// any present summary is (trace_summary_is_truncated).
std::optional<TraceIoEvent> trace_io_event(const InvocationKey& key, const MonitorInvocation& invocation);

}  // namespace wexo::cli
