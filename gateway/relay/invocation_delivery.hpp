#pragma once
// The end of every accepted agent.invoke: its response sent through the outbound queue with an
// acknowledgement, the delivery recorded in the invocation's telemetry, the status observer and the
// capture queue told how it ended, the concurrency permit released and the trace observations handed
// to upload. Also: the error response, rejections delivered by a task or on the spot, and agent.cancel.

#include "gateway/protocol/gateway_message.hpp"
#include "gateway/relay/capture_queue.hpp"
#include "gateway/relay/invocation_context.hpp"
#include "gateway/relay/task_handle.hpp"
#include "runtime/cancellation.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::gateway {

inline constexpr std::string_view UNDELIVERED_RESULT = "Agent Gateway result could not be delivered";
inline constexpr std::size_t ERROR_DELIVERY_PERMITS = 64;

// The error response of agent.invoke, its message passed through sanitize_display_text.
protocol::AgentGatewayMessage build_invoke_error(const Uuid& request_id, std::uint64_t channel_id,
                                                 std::string_view code, std::string_view error);

// Delivers the response and closes the invocation (see the file comment). A success response
// (outcome completed) that is not delivered becomes outcome undelivered; an error response keeps its
// outcome.
asio::awaitable<void> deliver_invocation_result(protocol::AgentGatewayMessage response, InvocationContext context,
                                                std::optional<std::string> error, std::shared_ptr<const Json> output,
                                                InvocationOutcome outcome);

// A rejection (outcome rejected): delivered by a task holding one of the 64 error-delivery permits
// (its handle returned), or, with none free, on the spot without waiting (no handle).
std::optional<TaskHandle> deliver_rejection(InvocationContext context, protocol::AgentGatewayMessage response,
                                            std::string error, const std::shared_ptr<async::Semaphore>& error_permits);

// The telemetry notices of the status observer.
void emit_invocation_activity(const StatusObserverRef& observer, const Uuid& request_id,
                              const telemetry::TraceTelemetry& event);
void notify_invocation_delivery(const StatusObserverRef& observer, InvocationDeliveryNotice notice);
void notify_capture_dropped(const StatusObserverRef& observer, const InvocationContext& context);

// Fails the open stages at the current offset with `error`, closes the recorder, and hands the
// failed-stage events to the observer; returns the trace observation record.
control::TraceObservationRecord close_failed_invocation(const InvocationContext& context, std::string_view error);

// Hands the record to upload in its room (without one: queued if there is room, else dropped and
// counted), then schedules the upload worker.
asio::awaitable<void> hand_off_and_flush(control::TraceObservationRecord record,
                                         std::optional<control::TraceUploadSlot> room,
                                         const InvocationContext& context);

// The session's running invocations: the task, and the cancellation of a provider call (none for
// the tasks of report_provider_not_available and run_rejection_delivery).
struct RunningInvocation {
  TaskHandle task;
  std::optional<runtime::InvocationCancellation> cancellation;
};
using RunningInvocations = std::map<Uuid, RunningInvocation>;

// agent.cancel: a provider call is cancelled (once; it closes itself without a response); a task
// without cancellation is removed and aborted. Either way the capture queue gets the cancelled
// record and the observer the cancelled notice. Unknown or already cancelled: nothing.
void cancel_invocation(RunningInvocations& running, const Uuid& request_id, const std::optional<CaptureSink>& capture,
                       const StatusObserverRef& observer);

}  // namespace wexo::gateway
