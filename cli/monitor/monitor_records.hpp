#pragma once
// Records of the program's monitor client: what it keeps of one invocation, and the queue event
// that carries its input and output summaries to the display.

#include <optional>

#include "cli/monitor/monitor_event.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"

namespace wexo::cli {

// The monitor client's record of one invocation (the parts the trace event reads).
struct MonitorInvocation {
  std::optional<telemetry::TraceIoSummary> input;
  std::optional<telemetry::TraceIoSummary> output;
};

// None when the record has neither summary; otherwise the present values copied, truncated when
// any present summary is (trace_summary_is_truncated).
std::optional<MonitorEvent::InvocationIo> trace_io_event(const Uuid& invocation_id,
                                                         const MonitorInvocation& invocation);

}  // namespace wexo::cli
