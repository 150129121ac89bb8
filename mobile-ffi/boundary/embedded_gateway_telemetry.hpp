#pragma once
// The telemetry an in-app gateway takes from its embedded runtime: the runtime's trace events and,
// when the app consents to root invocation content, its activity events, queued for the session in a
// channel of EMBEDDED_TELEMETRY_CAPACITY items. The observers run on the runtime's invocation paths
// and never wait: an item that finds the channel full (or closed) is dropped and counted on the
// monitor link, whose count saturates.
//
//   EmbeddedTelemetry telemetry = EmbeddedTelemetry::create();
//   runtime.set_trace_observer(embedded_trace_observer(telemetry));
//   std::optional<EmbeddedTelemetryItem> next = telemetry.channel.try_receive();

#include <cstddef>
#include <memory>
#include <string>
#include <variant>

#include "common/async/channel.hpp"
#include "gateway/telemetry/embedded_telemetry.hpp"
#include "runtime/application.hpp"
#include "runtime/trace_events.hpp"

namespace wexo::mobile_ffi {

inline constexpr std::size_t EMBEDDED_TELEMETRY_CAPACITY = 256;

// A trace event exactly as the runtime emitted it, or the bounded summary of a root input (an
// activity start) or root output (an activity completion) under its trace id.
using EmbeddedTelemetryItem =
    std::variant<runtime::RuntimeTraceEvent, telemetry::EmbeddedInputSummary, telemetry::EmbeddedOutputSummary>;

struct EmbeddedTelemetry {
  async::Channel<EmbeddedTelemetryItem> channel{EMBEDDED_TELEMETRY_CAPACITY};
  telemetry::EmbeddedMonitorLinkRef link;  // counts the dropped items

  static EmbeddedTelemetry create() { return EmbeddedTelemetry{.link = std::make_shared<telemetry::EmbeddedMonitorLink>()}; }
};

// The activity event as a telemetry item: its trace id and its data bounded as a trace summary.
EmbeddedTelemetryItem activity_item(const runtime::InvocationActivityEvent& event);

std::shared_ptr<const runtime::TraceObserver> embedded_trace_observer(const EmbeddedTelemetry& telemetry);
std::shared_ptr<const runtime::ActivityObserver> embedded_activity_observer(const EmbeddedTelemetry& telemetry);

// Fills the runtime's trace observer slot, and its activity slot with capture; without capture the
// activity slot is cleared, so that an observer of an earlier start hears no more. A failure (a
// poisoned slot) gives the runtime's public message, and a trace observer set here is cleared again.
Result<void, std::string> install_embedded_observers(const runtime::RuntimeApplication& runtime,
                                                     const EmbeddedTelemetry& telemetry, bool capture);
// Clears the trace slot, then the activity slot.
Result<void, std::string> clear_embedded_observers(const runtime::RuntimeApplication& runtime);

}  // namespace wexo::mobile_ffi
