#pragma once
// The telemetry an in-app gateway takes from its embedded runtime: the runtime's trace events as the
// session's embedded telemetry messages and, when the app consents to root invocation content, its
// activity events as summary messages, queued on the session's monitor link (a queue of
// EMBEDDED_TELEMETRY_CAPACITY messages). The observers run on the runtime's invocation paths and
// never wait: a message that finds the queue full (or closed) is dropped and counted on the link,
// whose count saturates.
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

inline constexpr std::size_t EMBEDDED_TELEMETRY_CAPACITY = telemetry::EMBEDDED_MONITOR_CAPACITY;

// Started, Stage and Terminal from the runtime's trace events; the bounded summary of a root input
// (an activity start) or root output (an activity completion) under its trace id.
using EmbeddedTelemetryItem = telemetry::EmbeddedTelemetryMessage;

struct EmbeddedTelemetry {
  telemetry::EmbeddedMonitorLinkRef link;         // the queue, and the count of dropped messages
  async::Channel<EmbeddedTelemetryItem> channel;  // the link's queue

  static EmbeddedTelemetry create() {
    auto link = std::make_shared<telemetry::EmbeddedMonitorLink>(EMBEDDED_TELEMETRY_CAPACITY);
    return EmbeddedTelemetry{.link = link, .channel = link->messages()};
  }
};

// The trace event as the session's message: the invocation's start, a provider stage (its offset in
// the provider call as the request's elapsed time) or its end.
EmbeddedTelemetryItem trace_item(const runtime::RuntimeTraceEvent& event);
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
