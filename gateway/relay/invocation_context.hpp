#pragma once
// InvocationContext: what one invocation task of a relay session carries from intake to the end of
// its delivery. Every shared member is a counted reference cloned from the session, so a task can
// outlive the session that started it.

#include "common/async/clock.hpp"
#include "common/async/semaphore.hpp"
#include "common/uuid.hpp"
#include "gateway/control/control_client.hpp"
#include "gateway/control/trace_upload_queue.hpp"
#include "gateway/relay/capture_queue.hpp"
#include "gateway/relay/outbound_queue.hpp"
#include "gateway/relay/status_observer.hpp"
#include "gateway/telemetry/invocation_recorder.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace wexo::gateway {

struct InvocationContext {
  std::string capability;
  std::string provider_key;               // the chosen provider's key, or the resolved one
  control::ControlClient control_client;  // for the trace observation upload
  async::Clock* clock = &async::SystemClock::instance();
  async::Clock::steady_time started;  // every telemetry offset counts from here
  OutboundQueue output;               // the session's outbound queue (a handle)
  telemetry::InvocationTelemetryRecorderRef recorder;
  control::TraceUploadQueueRef trace_queue;
  control::TraceUploadPermitsRef trace_permits;
  StatusObserverRef observer;
  std::optional<CaptureSink> capture;
  Uuid request_id;
  Uuid binding_id;
  std::optional<async::Semaphore::Permit> permit;  // one of the session's 64 invocation places

  // Whole milliseconds since `started`, saturating (0 before it).
  std::uint64_t elapsed_ms() const;
};

// clamp(timeoutMs / 3, 100 ms, 1000 ms): the least time between two plain activity events.
std::chrono::milliseconds activity_interval(std::uint64_t timeout_ms);

}  // namespace wexo::gateway
