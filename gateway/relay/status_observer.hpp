#pragma once
// What the relay reports to an embedding (the program's terminal UI, the mobile library): the
// connection state, and the notices of the invocations it runs. The observer is an optional shared
// object of the session settings; it is called from the gateway's tasks, possibly at once from
// several, and must not block.

#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace wexo::gateway {

// Connected 0, Reconnecting 1, AuthorizationRequired 2, Degraded 3.
enum class RelayStatus : std::uint8_t { connected = 0, reconnecting = 1, authorization_required = 2, degraded = 3 };

struct RelayStatusEvent {
  RelayStatus state = RelayStatus::connected;
  std::string message;
};

// How one invocation ended: 0 completed (a success response was delivered), 1 the provider failed,
// 2 the provider timed out, 3 undelivered (a success response could not be delivered), 4 rejected
// (no provider, or the concurrency limit).
enum class InvocationOutcome : std::uint8_t {
  completed = 0,
  provider_failed = 1,
  provider_timed_out = 2,
  undelivered = 3,
  rejected = 4,
};

// A provider stage event of a running invocation.
struct InvocationActivityNotice {
  Uuid request_id;
  telemetry::TraceTelemetry event;
};

// How an invocation's response went out.
struct InvocationDeliveryNotice {
  Uuid request_id;
  std::uint64_t ended_offset_ms = 0;  // since the invocation's start
  InvocationOutcome outcome = InvocationOutcome::completed;
  std::optional<std::string> error;
  std::optional<telemetry::TraceDelivery> delivery;
};

// A capture record that the capture queue could not take.
struct CaptureDroppedNotice {
  std::uint64_t capture_context = 0;
  Uuid request_id;
  Uuid binding_id;
  std::string capability;
  std::string provider_key;
};

struct InvocationCancelledNotice {
  Uuid request_id;
  std::uint64_t capture_context = 0;
};

// An invocation the relay session accepted, as it starts.
struct InvocationStartedNotice {
  Uuid request_id;
  Uuid endpoint_id;
  Uuid profile_id;
  Uuid binding_id;
  std::string agent_id;
  std::string agent_name;  // the binding's profile or agent name, else the agent id
  std::string provider_key;
  std::string capability;
  std::optional<std::string> model;
  Json model_config;                // the binding's model settings
  std::uint64_t started_at_ms = 0;  // Unix milliseconds
  std::uint64_t timeout_ms = 0;
  std::shared_ptr<const Json> input;  // the invocation's input as received
};

// A "trace.applicationFeedback" event of the Server, its payload as received.
struct ApplicationFeedbackNotice {
  telemetry::ApplicationFeedbackPayload payload;
};

using GatewayStatusEvent =
    std::variant<RelayStatusEvent, InvocationActivityNotice, InvocationDeliveryNotice, CaptureDroppedNotice,
                 InvocationCancelledNotice, InvocationStartedNotice, ApplicationFeedbackNotice>;

class GatewayStatusObserver {
 public:
  using Callback = std::function<void(const GatewayStatusEvent&)>;
  explicit GatewayStatusObserver(Callback callback) : callback_(std::move(callback)) {}
  void notify(const GatewayStatusEvent& event) const { callback_(event); }

 private:
  Callback callback_;
};

using StatusObserverRef = std::shared_ptr<const GatewayStatusObserver>;

}  // namespace wexo::gateway
