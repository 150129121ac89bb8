#include "cli/agent_gateway/capture_worker.hpp"

#include "gateway/telemetry/trace_io_summary.hpp"

namespace wexo::cli {

CaptureMessage capture_message_of(const gateway::CaptureRecord& record) {
  if (const auto* started = std::get_if<gateway::CaptureStarted>(&record)) {
    return capture_message::Begin{.extra = started->agent_name,
                                  .detail = started->provider_key,
                                  .capability = started->capability,
                                  .attributes = started->binding,
                                  .request = started->input,
                                  .generation = started->capture_context,
                                  .invocation_id = started->request_id,
                                  .route_agent_id = started->binding_id,
                                  .timing_ms = started->timeout_ms};
  }
  if (const auto* output = std::get_if<gateway::CaptureOutput>(&record)) {
    return capture_message::Complete{output->capture_context, output->request_id, output->output,
                                     output->outcome != gateway::InvocationOutcome::completed};
  }
  const auto& cancelled = std::get<gateway::CaptureCancelled>(record);
  return capture_message::Cancel{cancelled.request_id, cancelled.capture_context};
}

std::optional<MonitorEvent> capture_summary_event(const gateway::CaptureRecord& record) {
  if (const auto* started = std::get_if<gateway::CaptureStarted>(&record)) {
    if (!started->input) return std::nullopt;
    telemetry::TraceIoSummary summary = telemetry::bounded_trace_io_summary(*started->input);
    MonitorEvent::InvocationIo event;
    event.input = std::move(summary.value);
    event.invocation_id = started->request_id;
    event.truncated = summary.truncated;
    return MonitorEvent(std::move(event));
  }
  const auto* output = std::get_if<gateway::CaptureOutput>(&record);
  if (output == nullptr || !output->output) return std::nullopt;
  telemetry::TraceIoSummary summary = telemetry::bounded_trace_io_summary(*output->output);
  MonitorEvent::InvocationIo event;
  event.output = std::move(summary.value);
  event.invocation_id = output->request_id;
  event.truncated = summary.truncated;
  return MonitorEvent(std::move(event));
}

asio::awaitable<void> run_capture_worker(std::shared_ptr<CaptureCorpus> corpus, gateway::CaptureQueue captures,
                                         std::optional<MonitorEventQueue::Sender> events) {
  for (;;) {
    std::optional<gateway::CaptureRecord> record = co_await captures.receive();
    if (!record) co_return;
    if (events) {
      if (std::optional<MonitorEvent> summary = capture_summary_event(*record)) (void)events->push(std::move(*summary));
    }
    if (corpus) (void)corpus->admit_completed(capture_message_of(*record));
  }
}

}  // namespace wexo::cli
