#include "mobile-ffi/boundary/embedded_gateway_telemetry.hpp"

#include "gateway/telemetry/trace_io_summary.hpp"

namespace wexo::mobile_ffi {
namespace {

telemetry::TraceStageStatus stage_status(runtime::ProviderStageStatus status) {
  switch (status) {
    case runtime::ProviderStageStatus::started: return telemetry::TraceStageStatus::started;
    case runtime::ProviderStageStatus::completed: return telemetry::TraceStageStatus::completed;
    case runtime::ProviderStageStatus::failed: break;
  }
  return telemetry::TraceStageStatus::failed;
}

telemetry::RuntimeTelemetryTerminalStatus terminal_status(runtime::InvocationFinishStatus status) {
  switch (status) {
    case runtime::InvocationFinishStatus::completed: return telemetry::RuntimeTelemetryTerminalStatus::completed;
    case runtime::InvocationFinishStatus::cancelled: return telemetry::RuntimeTelemetryTerminalStatus::cancelled;
    case runtime::InvocationFinishStatus::failed: break;
  }
  return telemetry::RuntimeTelemetryTerminalStatus::error;
}

}  // namespace

EmbeddedTelemetryItem trace_item(const runtime::RuntimeTraceEvent& event) {
  if (const auto* started = event.get_if<runtime::InvocationStartedTrace>()) {
    return telemetry::EmbeddedInvocationStarted{started->trace_id,   started->invocation_id, started->project_id,
                                                started->endpoint,   started->agent_id,      started->provider_id,
                                                started->capability, started->started_at_ms};
  }
  if (const auto* stage = event.get_if<runtime::ProviderStageTrace>()) {
    return telemetry::EmbeddedInvocationStage{.trace_id = stage->trace_id,
                                              .stage = stage->stage,
                                              .status = stage_status(stage->status),
                                              .elapsed_ms = stage->elapsed_ms,
                                              .request_elapsed_ms = stage->offset_ms,
                                              .input_tokens = stage->input_tokens,
                                              .output_tokens = stage->output_tokens,
                                              .resident = stage->resident,
                                              .error = stage->error,
                                              .detail = stage->invocation_id};
  }
  const auto& finished = *event.get_if<runtime::InvocationFinishedTrace>();
  return telemetry::EmbeddedInvocationTerminal{.trace_id = finished.trace_id,
                                               .status = terminal_status(finished.status),
                                               .error = finished.error,
                                               .duration_ms = finished.duration_ms,
                                               .ended_at_ms = finished.ended_at_ms,
                                               .detail = finished.invocation_id};
}

EmbeddedTelemetryItem activity_item(const runtime::InvocationActivityEvent& event) {
  const runtime::InvocationActivity& activity = event.fields();
  telemetry::TraceIoSummary summary = telemetry::bounded_trace_io_summary(activity.summary.value);
  // A summary the runtime already cut stays marked as cut.
  summary.truncated = summary.truncated || activity.summary.truncated;
  if (event.get_if<runtime::InvocationActivityEvent::Completed>() != nullptr) {
    return telemetry::EmbeddedOutputSummary{activity.trace_id, std::move(summary)};
  }
  return telemetry::EmbeddedInputSummary{activity.trace_id, std::move(summary)};
}

std::shared_ptr<const runtime::TraceObserver> embedded_trace_observer(const EmbeddedTelemetry& telemetry) {
  return std::make_shared<const runtime::TraceObserver>(
      [link = telemetry.link](runtime::RuntimeTraceEvent event) { link->offer(trace_item(event)); });
}

std::shared_ptr<const runtime::ActivityObserver> embedded_activity_observer(const EmbeddedTelemetry& telemetry) {
  return std::make_shared<const runtime::ActivityObserver>(
      [link = telemetry.link](runtime::InvocationActivityEvent event) { link->offer(activity_item(event)); });
}

Result<void, std::string> clear_embedded_observers(const runtime::RuntimeApplication& runtime) {
  if (auto cleared = runtime.set_trace_observer(nullptr); !cleared) return unexpected(cleared.error().public_message());
  if (auto cleared = runtime.set_activity_observer(nullptr); !cleared)
    return unexpected(cleared.error().public_message());
  return {};
}

Result<void, std::string> install_embedded_observers(const runtime::RuntimeApplication& runtime,
                                                     const EmbeddedTelemetry& telemetry, bool capture) {
  if (auto set = runtime.set_trace_observer(embedded_trace_observer(telemetry)); !set) {
    return unexpected(set.error().public_message());
  }
  auto activity = runtime.set_activity_observer(capture ? embedded_activity_observer(telemetry) : nullptr);
  if (!activity) {
    if (capture) (void)runtime.set_trace_observer(nullptr);
    return unexpected(activity.error().public_message());
  }
  return {};
}

}  // namespace wexo::mobile_ffi
