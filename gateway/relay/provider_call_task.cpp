/*
 * Carries one invocation from the provider call to its end. run_provider_call makes the observer,
 * lets call_unless_cancelled race the call against the cancellation, and then takes one of three
 * ways: a result, an error with redacted text, or, when cancelled, close_cancelled, which hands on
 * the record but builds no response. While the call runs, the observer queues activity messages
 * and records stages on the side. The context is moved into the last step, so whatever a response
 * needs from it is read before that.
 */
#include "gateway/relay/provider_call_task.hpp"

#include "common/async/timeout.hpp"
#include "gateway/relay/invocation_delivery.hpp"
#include "gateway/relay/spawned_call.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"

#include <boost/asio/this_coro.hpp>

#include <mutex>

namespace wexo::gateway {
namespace {

using protocol::AgentGatewayMessage;

bool is_stage_notification(const runtime::InvocationObserverEvent& event) {
  return event.get_if<runtime::StageStartedEvent>() || event.get_if<runtime::StageCompletedEvent>() ||
         event.get_if<runtime::StageFailedEvent>();
}

// Keeps its own members for what it needs from the context, because run_provider_call moves the
// context away while an observer may still hold this state. The clock is held by reference and
// must outlive it.
class RelayObserverState {
 public:
  // last_activity_ starts one interval in the past, so the first notification is queued at once.
  // With 1000 ms and a start at 5000 it is 4000: an event at 5000 passes, one at 5400 is held back
  // unless it is a stage.
  RelayObserverState(const InvocationContext& context, const ProviderCallData& call)
      : clock_(*context.clock),
        started_(context.started),
        interval_(call.activity_interval),
        cancellation_(call.cancellation),
        last_activity_(context.clock->steady_now() - call.activity_interval),
        output_(context.output),
        recorder_(context.recorder),
        request_id_(context.request_id),
        channel_id_(call.channel_id),
        observer_(context.observer),
        activity_ready_(call.activity_ready) {}

  void on_event(const runtime::InvocationObserverEvent& event) {
    if (cancellation_.is_cancelled()) return;
    const bool stage = is_stage_notification(event);
    if (activity_ready_) queue_activity(stage);
    if (!stage) return;
    const std::uint64_t elapsed = elapsed_ms();
    auto recorded = recorder_->locked([&](telemetry::InvocationTelemetry& t) {
      return telemetry::record_provider_stage_telemetry(event, elapsed, t);
    });
    // Reported after locked() has returned, so the status observer is not called from inside the
    // recorder's callback.
    if (recorded) emit_invocation_activity(observer_, request_id_, *recorded);
  }

 private:
  // The lock spans the check, the send and the update, so two simultaneous notifications cannot
  // both pass within one interval.
  void queue_activity(bool stage) {
    std::lock_guard lock(mutex_);
    const auto now = clock_.steady_now();
    if (!stage && now - last_activity_ < interval_) return;
    AgentGatewayMessage activity =
        AgentGatewayMessage::InvocationActivity{protocol::InvocationActivityPayload{request_id_, channel_id_}};
    // A send that fails leaves last_activity_ alone, so the next notification may try again
    // without waiting out an interval.
    if (output_.try_send(OutboundItem{std::nullopt, std::move(activity)}) == async::SendStatus::sent) {
      last_activity_ = now;
    }
  }

  std::uint64_t elapsed_ms() const {
    const auto now = clock_.steady_now();
    // Without this, a time before the start would turn into a huge unsigned number.
    if (now <= started_) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count());
  }

  async::Clock& clock_;
  async::Clock::steady_time started_;
  async::Clock::duration interval_;
  runtime::InvocationCancellation cancellation_;
  std::mutex mutex_;
  async::Clock::steady_time last_activity_;
  OutboundQueue output_;
  telemetry::InvocationTelemetryRecorderRef recorder_;
  Uuid request_id_;
  std::uint64_t channel_id_;
  StatusObserverRef observer_;
  bool activity_ready_;
};

// The call's outcome; none when the invocation was cancelled (the outcome, if any, is discarded).
asio::awaitable<std::optional<ProviderCallResult>> call_unless_cancelled(InvocationContext& context,
                                                                         ProviderCallData& call,
                                                                         runtime::InvocationObserver observer) {
  // A timeout of 0 becomes 1 ms. The limit is passed to the provider; no timer for it is set here.
  const auto timeout = std::chrono::milliseconds(std::max<std::uint64_t>(call.timeout_ms, 1));
  ProviderCall invocation = call.provider->invoke_cancellable(call.agent_id, call.binding, call.input, timeout,
                                                              std::move(observer), call.cancellation);
  const auto executor = co_await asio::this_coro::executor;
  auto spawned = SpawnedCall<ProviderCallResult>::start(executor, std::move(invocation), call.provider);
  std::optional<ProviderCallResult> outcome;
  auto racing = spawned.ended_or(call.cancellation);
  if (co_await std::move(racing)) {
    outcome = spawned.try_result();
    // A call that ended without a result becomes a failure, since an empty outcome tells
    // run_provider_call that the invocation was cancelled.
    if (!outcome) outcome = ProviderCallResult(unexpected(ProviderCallError{"provider call ended unexpectedly", 0}));
  } else {
    // Cancelled first: the call gets a grace period to end; its outcome is discarded either way.
    auto grace = async::with_timeout(*context.clock, CANCELLED_CALL_GRACE, spawned.result());
    (void)co_await std::move(grace);
    spawned.drop();
  }
  // Asked again because the cancellation can arrive just as the call ends; the result is then
  // dropped and no response is built.
  if (call.cancellation.is_cancelled()) co_return std::nullopt;
  co_return outcome;
}

asio::awaitable<void> close_cancelled(InvocationContext context) {
  auto record = close_failed_invocation(context, INVOCATION_CANCELLED);
  // Room is first tried for without waiting; only when that gives none is the reserve awaited.
  std::optional<control::TraceUploadSlot> room = context.trace_queue->try_reserve();
  if (!room) {
    auto reserving = context.trace_queue->reserve(context.observer);
    room = co_await std::move(reserving);
  }
  // Released only once there is room for the record, so a cancelled invocation still holds its
  // permit while it waits for the trace queue.
  if (context.permit) context.permit->release();
  auto upload = hand_off_and_flush(std::move(record), std::move(room), context);
  co_await std::move(upload);
}

}  // namespace

runtime::InvocationObserver relay_invocation_observer(const InvocationContext& context, const ProviderCallData& call) {
  // Each call gets its own state and so its own activity interval; the lambda's shared pointer
  // keeps it alive as long as the observer.
  auto state = std::make_shared<RelayObserverState>(context, call);
  return runtime::InvocationObserver([state](runtime::InvocationObserverEvent event) { state->on_event(event); });
}

asio::awaitable<void> run_provider_call(InvocationContext context, ProviderCallData call) {
  auto observer = relay_invocation_observer(context, call);
  auto calling = call_unless_cancelled(context, call, std::move(observer));
  std::optional<ProviderCallResult> outcome = co_await std::move(calling);
  if (!outcome) {
    auto closing = close_cancelled(std::move(context));
    co_await std::move(closing);
    co_return;
  }
  if (outcome->has_value()) {
    auto output = std::make_shared<const Json>(std::move(outcome->value()));
    AgentGatewayMessage response =
        AgentGatewayMessage::InvokeResult{context.request_id, protocol::InvokeResultPayload{call.channel_id, *output}};
    auto delivery = deliver_invocation_result(std::move(response), std::move(context), std::nullopt, std::move(output),
                                              InvocationOutcome::completed);
    co_await std::move(delivery);
    co_return;
  }
  const ProviderCallError& failure = outcome->error();
  // The response carries the redacted text too: a provider message may echo a credential.
  std::string error = telemetry::redact_gateway_provider_error(failure.message);
  // A timeout differs from other failures only in this outcome code; the response says
  // PROVIDER_ERROR for both.
  const auto code = failure.kind == PROVIDER_CALL_TIMED_OUT ? InvocationOutcome::provider_timed_out
                                                            : InvocationOutcome::provider_failed;
  AgentGatewayMessage response = build_invoke_error(context.request_id, call.channel_id, "PROVIDER_ERROR", error);
  auto delivery = deliver_invocation_result(std::move(response), std::move(context), std::move(error), nullptr, code);
  co_await std::move(delivery);
}

asio::awaitable<void> report_provider_not_available(InvocationContext context, std::uint64_t channel_id) {
  AgentGatewayMessage response =
      build_invoke_error(context.request_id, channel_id, "PROVIDER_NOT_AVAILABLE", PROVIDER_NOT_CONNECTED);
  // The same fixed text goes into the response and to the delivery. The outcome is rejected, not
  // failed, as no provider was called.
  auto delivery = deliver_invocation_result(std::move(response), std::move(context),
                                            std::string(PROVIDER_NOT_CONNECTED), nullptr, InvocationOutcome::rejected);
  co_await std::move(delivery);
}

}  // namespace wexo::gateway
