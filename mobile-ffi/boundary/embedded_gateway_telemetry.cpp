#include "mobile-ffi/boundary/embedded_gateway_telemetry.hpp"

#include "gateway/telemetry/trace_io_summary.hpp"

namespace wexo::mobile_ffi {
namespace {

void queue(async::Channel<EmbeddedTelemetryItem>& channel, telemetry::EmbeddedMonitorLink& link,
           EmbeddedTelemetryItem item) {
  if (channel.try_send(std::move(item)) != async::SendStatus::sent) {
    link.note_dropped_message();
  }
}


}  // namespace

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
      [channel = telemetry.channel, link = telemetry.link](runtime::RuntimeTraceEvent event) mutable {
        queue(channel, *link, EmbeddedTelemetryItem(std::move(event)));
      });
}

std::shared_ptr<const runtime::ActivityObserver> embedded_activity_observer(const EmbeddedTelemetry& telemetry) {
  return std::make_shared<const runtime::ActivityObserver>(
      [channel = telemetry.channel, link = telemetry.link](runtime::InvocationActivityEvent event) mutable {
        queue(channel, *link, activity_item(event));
      });
}

Result<void, std::string> clear_embedded_observers(const runtime::RuntimeApplication& runtime) {
  if (auto cleared = runtime.set_trace_observer(nullptr); !cleared) return unexpected(cleared.error().public_message());
  if (auto cleared = runtime.set_activity_observer(nullptr); !cleared) return unexpected(cleared.error().public_message());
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
