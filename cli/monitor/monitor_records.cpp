/*
 * Builds the display event for one invocation's captured input and output, copying the summary
 * values so that the record keeps its own.
 */
#include "cli/monitor/monitor_records.hpp"

namespace wexo::cli {

std::optional<MonitorEvent::InvocationIo> trace_io_event(const Uuid& invocation_id,
                                                         const MonitorInvocation& invocation) {
  if (!invocation.input && !invocation.output) return std::nullopt;
  MonitorEvent::InvocationIo event;
  event.invocation_id = invocation_id;
  for (const auto* summary : {&invocation.input, &invocation.output}) {
    // The first dereference reaches the optional, the second its summary; one truncated side marks
    // the whole event.
    if (*summary && telemetry::trace_summary_is_truncated(**summary)) event.truncated = true;
  }
  if (invocation.input) event.input = invocation.input->value;
  if (invocation.output) event.output = invocation.output->value;
  return event;
}

}  // namespace wexo::cli
