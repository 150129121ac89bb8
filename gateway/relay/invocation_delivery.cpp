/*
 * Ends invocations: sends the response, settles the telemetry, informs the observer and the
 * capture queue, frees the permit and passes the trace record to upload. The main path is a
 * coroutine that first reserves upload room, then queues the response and waits for its
 * acknowledgement. Failed outcomes close their telemetry before sending, completed ones after,
 * because only the latter record how the delivery went. Rejections take the same path in their own
 * task while a permit is free, and otherwise a shortened path that never waits. Cancellation works
 * on the map of running invocations instead and sends no response.
 */
#include "gateway/relay/invocation_delivery.hpp"

#include "gateway/relay/display_text.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"

#include <boost/asio/this_coro.hpp>

namespace wexo::gateway {
namespace {

using protocol::AgentGatewayMessage;

std::uint64_t whole_ms_since(const async::Clock& clock, async::Clock::steady_time since) {
  const auto now = clock.steady_now();
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

std::optional<CaptureQueue> capture_queue(const InvocationContext& context) {
  if (!context.capture) return std::nullopt;
  return context.capture->queue;
}

void send_capture_output(const InvocationContext& context, std::shared_ptr<const Json> output,
                         InvocationOutcome outcome) {
  // Context 0 stands for an invocation without a capture sink.
  const std::uint64_t capture_context = context.capture ? context.capture->context : 0;
  CaptureRecord record = CaptureOutput{capture_context, context.request_id, std::move(output), outcome};
  if (!output_queue_try_send(capture_queue(context), std::move(record)))
    notify_capture_dropped(context.observer, context);
}

// Failing the stages and, when `closed` is given, closing the telemetry happen in one locked call,
// so no other event can be recorded between the two. The failed events are returned so that the
// observer is notified after the lock is left.
std::vector<telemetry::TraceTelemetry> fail_open_stages(const InvocationContext& context, std::string_view error,
                                                        std::optional<control::TraceObservationRecord>* closed) {
  const std::uint64_t offset = context.elapsed_ms();
  return context.recorder->locked([&](telemetry::InvocationTelemetry& t) {
    auto failed = telemetry::fail_open_provider_stages(t, offset, error);
    if (closed) *closed = telemetry::close_invocation_telemetry(t, context.request_id);
    return failed;
  });
}

// A record without room reserved: queued when there is room, else dropped and counted.
void push_or_drop(control::TraceObservationRecord record, const InvocationContext& context) {
  (void)context.trace_queue->push_back(std::move(record), context.observer);
}

asio::awaitable<void> run_rejection_delivery(AgentGatewayMessage response, InvocationContext context, std::string error,
                                             async::Semaphore::Permit permit) {
  // The permit stays in this coroutine until the whole delivery has ended, acknowledgement and
  // upload hand-off included, which is what bounds the number of rejection tasks.
  auto delivery = deliver_invocation_result(std::move(response), std::move(context), std::move(error), nullptr,
                                            InvocationOutcome::rejected);
  co_await std::move(delivery);
  permit.release();
}

}  // namespace

AgentGatewayMessage build_invoke_error(const Uuid& request_id, std::uint64_t channel_id, std::string_view code,
                                       std::string_view error) {
  // Only the message text is cleaned; the code is sent as given.
  return AgentGatewayMessage::Error{request_id, channel_id, std::string(code), sanitize_display_text(error)};
}

void emit_invocation_activity(const StatusObserverRef& observer, const Uuid& request_id,
                              const telemetry::TraceTelemetry& event) {
  // Other kinds of telemetry event are ignored, so callers may pass any event.
  if (!observer || !std::holds_alternative<telemetry::TraceProviderStage>(event)) return;
  observer->notify(InvocationActivityNotice{request_id, event});
}

void notify_invocation_delivery(const StatusObserverRef& observer, InvocationDeliveryNotice notice) {
  if (observer) observer->notify(std::move(notice));
}

void notify_capture_dropped(const StatusObserverRef& observer, const InvocationContext& context) {
  if (!observer) return;
  observer->notify(CaptureDroppedNotice{context.capture ? context.capture->context : 0, context.request_id,
                                        context.binding_id, context.capability, context.provider_key});
}

control::TraceObservationRecord close_failed_invocation(const InvocationContext& context, std::string_view error) {
  std::optional<control::TraceObservationRecord> record;
  for (const auto& event : fail_open_stages(context, error, &record)) {
    emit_invocation_activity(context.observer, context.request_id, event);
  }
  // The record is set even when no stage was open: the call in the loop header closes the
  // telemetry before the first event is looked at.
  return std::move(*record);
}

// `context` is held by reference across suspensions, so the caller must keep it alive until this
// coroutine has finished; deliver_invocation_result does so by awaiting it.
asio::awaitable<void> hand_off_and_flush(control::TraceObservationRecord record,
                                         std::optional<control::TraceUploadSlot> room,
                                         const InvocationContext& context) {
  if (room) {
    auto hand_off = control::hand_off_trace_observations({std::move(record), std::move(*room)}, context.control_client,
                                                         context.trace_queue, context.trace_permits, context.observer);
    co_await std::move(hand_off);
  } else {
    push_or_drop(std::move(record), context);
  }
  // Scheduled only after the record was handed over or queued, so that the worker can find it.
  control::schedule_trace_flush(context.control_client, context.trace_queue, context.trace_permits, context.observer);
}

asio::awaitable<void> deliver_invocation_result(AgentGatewayMessage response, InvocationContext context,
                                                std::optional<std::string> error, std::shared_ptr<const Json> output,
                                                InvocationOutcome outcome) {
  // Does nothing without an output. It must run before the telemetry is closed, or the summary
  // would miss the record, and before the output is moved to the capture queue.
  const auto summarize_output = [&] {
    if (!output) return;
    auto summary = telemetry::bounded_trace_io_summary(*output);
    context.recorder->locked([&](telemetry::InvocationTelemetry& t) { t.set_root_output_summary(std::move(summary)); });
  };
  std::optional<control::TraceObservationRecord> record;
  // A failed invocation's record is complete before its response goes out, so it holds no delivery
  // entry and its end does not include the waiting below.
  if (outcome != InvocationOutcome::completed) {
    summarize_output();
    record = close_failed_invocation(context, error.value_or(""));
  }

  // The record's room in the upload queue is taken before the answer goes: while the Server takes
  // the uploads more slowly than the calls come, the calls wait here (a second at most) instead of
  // records being lost.
  std::optional<control::TraceUploadSlot> room = context.trace_queue->try_reserve();
  // Waiting is the fallback when no room is free at once. It can still end without room; the
  // record is then queued at the end if there is space, or dropped.
  if (!room) {
    auto reserving = context.trace_queue->reserve(context.observer);
    room = co_await std::move(reserving);
  }

  // Taken after the wait for room, so that wait does not count as delivery time. If sending starts
  // 1200 ms into the invocation and is acknowledged at 1230 ms, the entry has offsets 1200 and
  // 1230 and a duration of 30 ms.
  const auto send_started = context.clock->steady_now();
  const std::uint64_t send_offset = context.elapsed_ms();
  auto [item, acknowledgement] = acknowledged_outbound_item(std::move(response));
  auto send = context.output.send(std::move(item));
  bool delivered = co_await std::move(send);
  // The call is over once its response is queued: the Server may start another as soon as it
  // reads this one, which must not find the permit still taken.
  if (context.permit) context.permit->release();
  // So far `delivered` only means that the queue took the item. The acknowledgement decides, and
  // one that never comes counts as not delivered.
  if (delivered) {
    auto answer = acknowledgement.receive();
    delivered = (co_await std::move(answer)).value_or(false);
  }

  std::optional<telemetry::TraceDelivery> delivery;
  if (outcome == InvocationOutcome::completed) {
    // Only the trace upload needs the output's summary: it is made once the response is on its
    // way, not before (a large output takes a while to redact).
    summarize_output();
    // Only a completed outcome is changed here. A failed or rejected one keeps its outcome and
    // error text, which say more than a lost response would.
    if (!delivered) {
      outcome = InvocationOutcome::undelivered;
      error = std::string(UNDELIVERED_RESULT);
    }
    delivery = telemetry::TraceDelivery{Uuid::new_v4(),
                                        delivered ? telemetry::TraceDeliveryStatus::delivered
                                                  : telemetry::TraceDeliveryStatus::failed,
                                        send_offset,
                                        context.elapsed_ms(),
                                        whole_ms_since(*context.clock, send_started),
                                        delivered ? std::nullopt : std::optional<std::string>(UNDELIVERED_RESULT)};
    // Pushed before the telemetry is closed further down, so that the record contains it.
    context.recorder->locked([&](telemetry::InvocationTelemetry& t) { t.push(*delivery); });
  }
  notify_invocation_delivery(
      context.observer, InvocationDeliveryNotice{context.request_id, context.elapsed_ms(), outcome, error, delivery});
  // Comes after the outcome is final, so the capture sees `undelivered` where it applies. The
  // output is given away here and must not be used afterwards.
  send_capture_output(context, std::move(output), outcome);
  // Still empty only for an invocation that came in as completed; the others were closed before
  // sending.
  if (!record) {
    record = context.recorder->locked([&](telemetry::InvocationTelemetry& t) {
      return telemetry::close_invocation_telemetry(t, context.request_id);
    });
  }
  if (context.permit) context.permit->release();
  auto upload = hand_off_and_flush(std::move(*record), std::move(room), context);
  co_await std::move(upload);
}

std::optional<TaskHandle> deliver_rejection(InvocationContext context, AgentGatewayMessage response, std::string error,
                                            const std::shared_ptr<async::Semaphore>& error_permits) {
  if (auto permit = error_permits->try_acquire()) {
    // Fetched before the context is moved into the coroutine, since the moved-from context may no
    // longer hold its queue.
    const auto executor = context.trace_queue->executor();
    return TaskHandle::spawn(executor, run_rejection_delivery(std::move(response), std::move(context), std::move(error),
                                                              std::move(*permit)));
  }
  // All 64 rejection deliveries are busy: deliver on the spot, waiting for nothing.
  for (const auto& event : fail_open_stages(context, error, nullptr)) {
    // The stages were failed without closing the telemetry; that happens below, once the observer
    // and the capture queue have been told.
    emit_invocation_activity(context.observer, context.request_id, event);
  }
  (void)context.output.try_send(OutboundItem{std::nullopt, std::move(response)});
  // Reported as rejected whether or not the outbound queue took the response, because nobody waits
  // for an acknowledgement on this path.
  notify_invocation_delivery(context.observer,
                             InvocationDeliveryNotice{context.request_id, context.elapsed_ms(),
                                                      InvocationOutcome::rejected, error, std::nullopt});
  send_capture_output(context, nullptr, InvocationOutcome::rejected);
  auto record = context.recorder->locked(
      [&](telemetry::InvocationTelemetry& t) { return telemetry::close_invocation_telemetry(t, context.request_id); });
  if (context.permit) context.permit->release();
  // No room was reserved, since reserving could wait; with a full queue the record is lost.
  push_or_drop(std::move(record), context);
  control::schedule_trace_flush(context.control_client, context.trace_queue, context.trace_permits, context.observer);
  return std::nullopt;
}

void cancel_invocation(RunningInvocations& running, const Uuid& request_id, const std::optional<CaptureSink>& capture,
                       const StatusObserverRef& observer) {
  const auto found = running.find(request_id);
  if (found == running.end()) return;
  // A provider call stays in the map after being cancelled. Its cancelled flag is what makes a
  // second agent.cancel return early, without duplicate capture records or notices.
  if (found->second.cancellation) {
    if (found->second.cancellation->is_cancelled()) return;
    found->second.cancellation->cancel();
  } else {
    // The handle is copied first because erasing destroys the entry that holds it. With the entry
    // gone, a repeated cancel finds nothing and returns above.
    const TaskHandle task = found->second.task;
    running.erase(found);
    task.abort();
  }
  const std::uint64_t capture_context = capture ? capture->context : 0;
  std::optional<CaptureQueue> queue;
  if (capture) queue = capture->queue;
  (void)output_queue_try_send(queue, CaptureRecord(CaptureCancelled{request_id, capture_context}));
  if (observer) observer->notify(InvocationCancelledNotice{request_id, capture_context});
}

}  // namespace wexo::gateway
