// The invocation tasks of a relay session: provider call outcomes, delivery, cancellation,
// rejections and the per-call activity observer.

#include <gtest/gtest.h>

#include "common/async/channel.hpp"
#include "gateway/providers/in_process_provider.hpp"
#include "gateway/relay/invocation_delivery.hpp"
#include "gateway/relay/provider_call_task.hpp"
#include "tests/gateway/relay/invocation_test_support.hpp"

namespace wexo::gateway {
namespace provider_call_task_test {

using protocol::AgentGatewayMessage;
using testing::eventually;
using testing::InvocationHarness;
using namespace std::chrono_literals;

constexpr std::string_view kRedacted = "Provider failed; sensitive details were redacted";

// A provider whose invoke_cancellable runs a script given by the test.
class ScriptProvider final : public AgentGatewayProvider {
 public:
  using Script = std::function<ProviderCall(runtime::InvocationObserver, runtime::InvocationCancellation)>;
  explicit ScriptProvider(Script script) : script_(std::move(script)) {}
  std::string provider_key() const override { return "local"; }
  std::string provider_type() const override { return "wexo-runtime"; }
  ProviderCall invoke(std::string, SharedJson, SharedJson, std::chrono::milliseconds) override {
    // The relay is expected to use invoke_cancellable. A call that came this way would show up in
    // a test as the error "unused".
    co_return unexpected(ProviderCallError{"unused"});
  }
  ProviderCall invoke_cancellable(std::string, SharedJson, SharedJson, std::chrono::milliseconds timeout,
                                  runtime::InvocationObserver observer,
                                  runtime::InvocationCancellation cancellation) override {
    // Noted before the script runs, so a test can check the limit that reached the provider and
    // not the one it asked for.
    seen_timeout = timeout;
    return script_(std::move(observer), std::move(cancellation));
  }
  std::chrono::milliseconds seen_timeout{0};

 private:
  Script script_;
};

// The result is taken by value because it must live in the coroutine frame until the call is
// awaited. Scripts that need no waiting can then be plain lambdas returning this coroutine.
ProviderCall answer(ProviderCallResult result) { co_return result; }

struct InvocationTasks : ::testing::Test {
  InvocationHarness h;

  // Builds a call with defaults that the tests then adjust. The default cancellation is a new
  // token for each call; a test that wants to cancel passes its own and keeps a copy, since copies
  // share their state.
  ProviderCallData call_data(ScriptProvider::Script script, runtime::InvocationCancellation cancellation = {}) {
    ProviderCallData call;
    call.agent_id = "agent-1";
    call.binding = std::make_shared<const Json>(nullptr);
    call.input = std::make_shared<const Json>("hi");
    call.channel_id = 5;
    call.timeout_ms = 0;
    call.activity_interval = activity_interval(1500);
    call.provider = std::make_shared<ScriptProvider>(std::move(script));
    call.cancellation = std::move(cancellation);
    return call;
  }
};

TEST_F(InvocationTasks, ProviderErrorsBecomeRedactedResponsesWithTheirOutcome) {
  struct Case {
    std::string message;
    std::uint8_t kind;
    std::string sent;
    InvocationOutcome outcome;
  };
  // The first message passes unchanged. The second contains a credential header, so the whole text
  // is replaced and not just the header. The third is cut from 600 to 512 characters, and its kind
  // 1 turns the outcome into a timeout.
  for (const Case& c :
       {Case{"model missing", 0, "model missing", InvocationOutcome::provider_failed},
        Case{"upstream: Authorization: Bearer sk", 0, std::string(kRedacted), InvocationOutcome::provider_failed},
        Case{std::string(600, 'x'), 1, std::string(512, 'x'), InvocationOutcome::provider_timed_out}}) {
    auto context = h.context();
    // The id is copied first because the context is moved into the task.
    const Uuid id = context.request_id;
    auto call = call_data([&](auto, auto) { return answer(unexpected(ProviderCallError{c.message, c.kind})); });
    // The task is spawned and not run in place: it waits until its response has been taken from
    // the queue and acknowledged, which write_next does on this thread. Calling done.get() before
    // write_next would block.
    auto done = h.io.spawn(run_provider_call(std::move(context), call));
    auto response = h.write_next();
    done.get();
    ASSERT_TRUE(response);
    const auto* error = response->get_if<AgentGatewayMessage::Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "PROVIDER_ERROR");
    EXPECT_EQ(error->message, c.sent);
    EXPECT_EQ(error->request_id, id);
    EXPECT_EQ(error->channel_id, 5u);
    const auto notice = h.status.all<InvocationDeliveryNotice>().back();
    EXPECT_EQ(notice.outcome, c.outcome);
    EXPECT_EQ(notice.error, c.sent);
    // A provider error carries no delivery event, even though its response was written; that event
    // belongs to successful results.
    EXPECT_FALSE(notice.delivery);
  }
  EXPECT_EQ(h.records().size(), 3u);
}

// A runtime chat provider whose upstream never answers.
class HungRuntimeProvider final : public runtime::CapabilityProvider {
 public:
  bool supports_capability(std::string_view capability) const override { return capability == "chat"; }
  asio::awaitable<runtime::ProviderOutcome> invoke_with_observer(runtime::ProviderRequest,
                                                                 runtime::InvocationCancellation,
                                                                 runtime::InvocationObserver) override {
    // Nothing is ever sent on this channel, so the coroutine stays suspended until it is
    // destroyed. The shared pointer keeps the channel alive for that long.
    auto never = std::make_shared<async::Channel<int>>(1);
    while (true) co_await never->receive();
  }
};

TEST_F(InvocationTasks, AnInProcessCallThatTimesOutIsAnsweredWithTheProviderError) {
  // The empty script is never called, because the provider built around it is replaced two lines
  // further down.
  auto call = call_data(nullptr);
  call.timeout_ms = 20;
  call.provider = InProcessProvider::create("local", std::make_shared<HungRuntimeProvider>()).value();
  auto context = h.context();
  const Uuid id = context.request_id;
  auto done = h.io.spawn(run_provider_call(std::move(context), call));
  auto response = h.write_next();
  done.get();
  ASSERT_TRUE(response) << "the invocation was closed without an answer";
  const auto* error = response->get_if<AgentGatewayMessage::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "PROVIDER_ERROR");
  EXPECT_EQ(error->message, "in-process provider request timed out");
  EXPECT_EQ(error->request_id, id);
  // The timeout must not trip the caller's token. A cancelled call sends no answer, so a tripped
  // token here would swallow the very error this test expects.
  EXPECT_FALSE(call.cancellation.is_cancelled());
  EXPECT_EQ(h.status.all<InvocationDeliveryNotice>().back().outcome, InvocationOutcome::provider_timed_out);
}

TEST_F(InvocationTasks, ASuccessIsDeliveredWithItsDeliveryEvent) {
  auto context = h.context();
  auto call = call_data([](auto, auto) { return answer(Json::object({{"text", "hello"}})); });
  auto done = h.io.spawn(run_provider_call(std::move(context), call));
  auto response = h.write_next();
  done.get();
  ASSERT_TRUE(response && response->get_if<AgentGatewayMessage::InvokeResult>());
  // The output travels unchanged from the provider's JSON into the payload of the result message.
  EXPECT_EQ(response->get_if<AgentGatewayMessage::InvokeResult>()->payload.output["text"], "hello");
  EXPECT_EQ(std::static_pointer_cast<ScriptProvider>(call.provider)->seen_timeout, 1ms);  // 0 becomes 1 ms
  const auto notice = h.status.all<InvocationDeliveryNotice>().at(0);
  EXPECT_EQ(notice.outcome, InvocationOutcome::completed);
  ASSERT_TRUE(notice.delivery);
  EXPECT_EQ(notice.delivery->status, telemetry::TraceDeliveryStatus::delivered);
  const auto record = h.records().at(0);
  EXPECT_TRUE(record.root_output_summary);
  // The result also goes to the capture channel, tagged with the harness's context number 77,
  // independently of the message to the Server.
  const auto capture = h.capture.try_receive();
  ASSERT_TRUE(capture);
  EXPECT_EQ(std::get<CaptureOutput>(*capture).outcome, InvocationOutcome::completed);
  EXPECT_EQ(std::get<CaptureOutput>(*capture).capture_context, 77u);
}

TEST_F(InvocationTasks, ASuccessThatCannotBeDeliveredIsOutcome3AndStillUploaded) {
  // The queue is closed before the call starts, so sending the result must fail. No one has to
  // acknowledge a write either, which is why the task can be run to its end in place.
  h.output.close();
  auto call = call_data([](auto, auto) { return answer(Json("done")); });
  h.io.run(run_provider_call(h.context(), call));
  const auto notice = h.status.all<InvocationDeliveryNotice>().at(0);
  EXPECT_EQ(notice.outcome, InvocationOutcome::undelivered);
  EXPECT_EQ(notice.error, UNDELIVERED_RESULT);
  ASSERT_TRUE(notice.delivery);
  EXPECT_EQ(notice.delivery->status, telemetry::TraceDeliveryStatus::failed);
  EXPECT_EQ(notice.delivery->error, UNDELIVERED_RESULT);
  const auto records = h.records();
  ASSERT_EQ(records.size(), 1u);
  // The failed delivery is the last event of the record, and the record is uploaded all the same:
  // the trace tells what happened even when the result was lost.
  EXPECT_TRUE(std::holds_alternative<telemetry::TraceDelivery>(records[0].events.back()));
}

TEST_F(InvocationTasks, AnUndeliverableProviderErrorKeepsItsOutcome) {
  // Kind 0 is an ordinary failure and kind 1 a timeout; as numbers their outcomes are 1 and 2,
  // which the check below computes as kind + 1.
  for (std::uint8_t kind : {0, 1}) {
    auto call = call_data([kind](auto, auto) { return answer(unexpected(ProviderCallError{"broken", kind})); });
    auto context = h.context();
    auto done = h.io.spawn(run_provider_call(std::move(context), call));
    // The response is taken from the queue but acknowledged as not written. Unlike a lost success,
    // a lost error does not turn into "undelivered": the provider's own outcome stands.
    ASSERT_TRUE(h.write_next(false));  // written: no
    done.get();
    const auto notice = h.status.all<InvocationDeliveryNotice>().back();
    EXPECT_EQ(static_cast<int>(notice.outcome), kind + 1);
    EXPECT_FALSE(notice.delivery);
  }
}

// This path has no provider to call, yet it still goes through the queue and the acknowledgement,
// so it needs a spawned task and a write_next like a real call.
TEST_F(InvocationTasks, NoProviderIsReportedAsRejected) {
  auto done = h.io.spawn(report_provider_not_available(h.context(), 9));
  auto response = h.write_next();
  done.get();
  const auto* error = response->get_if<AgentGatewayMessage::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "PROVIDER_NOT_AVAILABLE");
  EXPECT_EQ(error->message, "The requested provider is not connected to this Agent Gateway.");
  EXPECT_EQ(h.status.all<InvocationDeliveryNotice>().at(0).outcome, InvocationOutcome::rejected);
}

TEST_F(InvocationTasks, AnAnswerAndACancelInOneInstantSendNothing) {
  runtime::InvocationCancellation cancellation;
  auto call = call_data(
      [](runtime::InvocationObserver observer, runtime::InvocationCancellation cancel) -> ProviderCall {
        // The stage is opened and never completed by the script. It is there so that the
        // cancellation has an open stage to close.
        observer(runtime::StageStartedEvent{runtime::ProviderStage::decode, Json::object()});
        // The token is a copy that shares its state with the one in the call, so the answer and
        // the cancel are both present when the task next looks. The cancel has to win.
        cancel.cancel();
        co_return Json("answer");
      },
      cancellation);
  h.io.run(run_provider_call(h.context(), call));
  EXPECT_FALSE(h.output.try_receive());
  EXPECT_TRUE(h.status.all<InvocationDeliveryNotice>().empty());
  // Nothing is sent or reported, but the trace is still recorded once, and its open decode stage
  // is closed as failed with the reason.
  const auto records = h.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& failed = std::get<telemetry::TraceProviderStage>(records[0].events.back());
  EXPECT_EQ(failed.status, telemetry::TraceStageStatus::failed);
  EXPECT_EQ(failed.error, "Invocation cancelled");
}

TEST_F(InvocationTasks, AnErrorAfterTheCancelIsDiscarded) {
  runtime::InvocationCancellation cancellation;
  auto call = call_data(
      [this](runtime::InvocationObserver, runtime::InvocationCancellation cancel) -> ProviderCall {
        co_await cancel.cancelled();
        // The provider needs another 200 ms after the cancel, well inside the 1 s it is granted to
        // wind down.
        co_await h.clock.sleep_for(200ms);
        co_return unexpected(ProviderCallError{"late failure"});
      },
      cancellation);
  auto done = h.io.spawn(run_provider_call(h.context(), call));
  cancellation.cancel();
  // Both sleeps must be registered before the clock moves. Advancing earlier would let the
  // provider start its 200 ms from the later time, and the test would then wait for a deadline
  // nobody reaches.
  ASSERT_TRUE(h.clock.wait_for_sleepers(2));  // the provider's 200 ms and the 1 s grace
  h.clock.advance(200ms);
  // The call ends as soon as the provider returns, at 200 ms, without using up the rest of the
  // grace period.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  done.get();
  EXPECT_FALSE(h.output.try_receive());
  EXPECT_EQ(h.records().size(), 1u);
}

TEST_F(InvocationTasks, AProviderThatNeverReturnsIsDropped1SecondAfterTheCancel) {
  runtime::InvocationCancellation cancellation;
  auto released = std::make_shared<int>(0);
  // The weak pointer observes the lifetime of the provider's coroutine without prolonging it.
  std::weak_ptr<int> watch = released;
  auto never = std::make_shared<async::Channel<int>>(1);
  auto call = call_data(
      [held = std::move(released), never](runtime::InvocationObserver,
                                          runtime::InvocationCancellation) mutable -> ProviderCall {
        // Moving the pointer out of the lambda into a local makes the coroutine frame its only
        // owner. It is then released exactly when the frame is destroyed, even though the lambda
        // itself lives on in the provider.
        auto keep = std::move(held);
        auto channel = never;
        while (true) co_await channel->receive();
      },
      cancellation);
  auto done = h.io.spawn(run_provider_call(h.context(), call));
  ASSERT_TRUE(eventually([&] { return !watch.expired(); }));
  cancellation.cancel();
  // The provider does not sleep on the clock, so the one sleeper is the grace period.
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  // The limit is checked on both sides: at 999 ms the task must still be waiting, and one
  // millisecond later it must end.
  h.clock.advance(999ms);
  EXPECT_NE(done.wait_for(50ms), std::future_status::ready);
  h.clock.advance(1ms);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  done.get();
  // Ending the task is not enough; the abandoned coroutine must be destroyed too, or whatever a
  // hung provider holds would stay in memory.
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  EXPECT_FALSE(h.output.try_receive());
}

TEST_F(InvocationTasks, CancellingTwiceDoesNothingTheSecondTime) {
  RunningInvocations running;
  runtime::InvocationCancellation cancellation;
  const Uuid id = Uuid::new_v4();
  // The entry carries a cancellation token, so cancelling trips the token and leaves the entry in
  // place. Its task does nothing here; only the bookkeeping is under test.
  running.emplace(id,
                  RunningInvocation{TaskHandle::spawn(h.io.executor(), []() -> asio::awaitable<void> { co_return; }()),
                                    cancellation});
  const std::optional<CaptureSink> capture = CaptureSink{h.capture, 77};
  cancel_invocation(running, id, capture, h.observer);
  // The token is already tripped, so there is no second notice and no second capture event. The
  // unknown id in the next call is ignored in the same way.
  cancel_invocation(running, id, capture, h.observer);
  cancel_invocation(running, Uuid::new_v4(), capture, h.observer);
  EXPECT_TRUE(cancellation.is_cancelled());
  EXPECT_EQ(running.size(), 1u);
  EXPECT_EQ(h.status.all<InvocationCancelledNotice>().size(), 1u);
  EXPECT_EQ(h.capture.size(), 1u);
}

TEST_F(InvocationTasks, CancellingAnUndeliveredReportAbortsIt) {
  // The queue has room for one item and the heartbeat takes it, so the report has to wait for
  // space and can be cancelled before it is queued.
  OutboundQueue tight(1);
  tight.try_send(OutboundItem{std::nullopt, AgentGatewayMessage::Heartbeat{}});
  auto context = h.context();
  context.output = tight;
  const Uuid id = context.request_id;
  RunningInvocations running;
  // This entry has no cancellation token. Such a task can be stopped only by aborting it, and the
  // entry is then removed, in contrast to a provider call, which stays listed.
  running.emplace(
      id, RunningInvocation{TaskHandle::spawn(h.io.executor(), report_provider_not_available(std::move(context), 3)),
                            std::nullopt});
  // The handle is copied because cancel_invocation erases the entry that holds it.
  const auto task = running.at(id).task;
  cancel_invocation(running, id, CaptureSink{h.capture, 77}, h.observer);
  EXPECT_TRUE(running.empty());
  ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
  EXPECT_TRUE(tight.try_receive());  // the filler only
  // The slot is free now. This real pause gives a report that survived the abort the time to slip
  // in, which the next check would catch.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(tight.try_receive());
  EXPECT_EQ(h.status.all<InvocationCancelledNotice>().size(), 1u);
  EXPECT_TRUE(h.status.all<InvocationDeliveryNotice>().empty());
  const auto cancelled = h.capture.try_receive();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(std::get<CaptureCancelled>(*cancelled).request_id, id);
}

TEST_F(InvocationTasks, The65thRejectionIsDeliveredOnTheSpot) {
  auto error_permits = std::make_shared<async::Semaphore>(ERROR_DELIVERY_PERMITS);
  std::vector<async::Semaphore::Permit> busy;
  // Every permit is taken, so the rejection below finds none left.
  for (std::size_t i = 0; i < ERROR_DELIVERY_PERMITS; ++i) busy.push_back(*error_permits->try_acquire());
  auto context = h.context();
  const Uuid id = context.request_id;
  auto response = build_invoke_error(id, 4, "BACKPRESSURE", "too many");
  // Without a permit no task is started and no handle is returned. The message is put on the queue
  // directly, with no acknowledgement to wait for, and the notice and the trace record are
  // complete when the call returns.
  EXPECT_FALSE(deliver_rejection(std::move(context), response, "too many", error_permits));
  auto item = h.output.try_receive();
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->acknowledgement);
  EXPECT_EQ(item->message.get_if<AgentGatewayMessage::Error>()->code, "BACKPRESSURE");
  EXPECT_EQ(h.status.all<InvocationDeliveryNotice>().at(0).outcome, InvocationOutcome::rejected);
  const auto records = h.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].request_id, id);

  busy.pop_back();  // one permit free: a task delivers it
  auto handle = deliver_rejection(h.context(), response, "too many", error_permits);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(h.write_next());
  ASSERT_TRUE(eventually([&] { return handle->is_finished(); }));
  // The task gives its permit back when it finishes. Were it kept, repeated rejections would use
  // up the permits for good.
  EXPECT_EQ(error_permits->available(), 1u);
}

TEST(ActivityInterval, ClampsATimeoutThird) {
  // A third of the timeout, held between 100 and 1000 ms: 150 gives 50 and is raised to 100, 2999
  // gives 999 because the division drops the remainder, and 4500 gives 1500 and is cut to 1000.
  for (auto [timeout, interval] : {std::pair{150, 100}, {600, 200}, {1500, 500}, {2999, 999}, {4500, 1000}}) {
    EXPECT_EQ(activity_interval(timeout), std::chrono::milliseconds(interval)) << timeout;
  }
}

struct ActivityObserver : InvocationTasks {
  runtime::InvocationCancellation cancellation;
  InvocationContext context = h.context();

  runtime::InvocationObserver observer(bool ready) {
    auto call = call_data([](auto, auto) { return answer(Json()); }, cancellation);
    call.activity_ready = ready;
    return relay_invocation_observer(context, call);
  }
  // Counting empties the queue, so each call returns the events sent since the previous one.
  std::size_t activity_events() {
    std::size_t count = 0;
    while (auto item = h.output.try_receive()) {
      EXPECT_TRUE(item->message.get_if<AgentGatewayMessage::InvocationActivity>());
      ++count;
    }
    return count;
  }
  std::size_t recorded_events() {
    // The recorder is read under its lock, as the observer writes to the same telemetry.
    return context.recorder->locked([](telemetry::InvocationTelemetry& t) { return t.events.size(); });
  }
};

TEST_F(ActivityObserver, PlainActivityIsThrottledAndStagesAlwaysGoOut) {
  auto notify = observer(true);
  // Ten events at one instant leave one message: the first goes out and starts the interval, the
  // other nine fall inside it.
  for (int i = 0; i < 10; ++i) notify(runtime::ActivityEvent{});
  EXPECT_EQ(activity_events(), 1u);
  notify(runtime::StageStartedEvent{runtime::ProviderStage::prefill, Json::object()});
  notify(runtime::StageCompletedEvent{runtime::ProviderStage::prefill, 3, Json::object()});
  notify(runtime::StageStartedEvent{runtime::ProviderStage::decode, Json::object()});
  EXPECT_EQ(activity_events(), 3u);
  // The fixture's interval is 500 ms, a third of 1500. At 499 ms plain activity is still held
  // back, and at 500 ms it is due again.
  h.clock.advance(499ms);
  notify(runtime::ActivityEvent{});
  EXPECT_EQ(activity_events(), 0u);
  h.clock.advance(1ms);
  notify(runtime::ActivityEvent{});
  EXPECT_EQ(activity_events(), 1u);
  // The three notices belong to the three stage events; plain activity reaches the Server but not
  // the status observer.
  EXPECT_EQ(h.status.all<InvocationActivityNotice>().size(), 3u);
}

TEST_F(ActivityObserver, BeforeReadyStagesAreRecordedButNothingIsQueued) {
  auto notify = observer(false);
  notify(runtime::ActivityEvent{});
  notify(runtime::StageStartedEvent{runtime::ProviderStage::prefill, Json::object()});
  EXPECT_EQ(activity_events(), 0u);
  // The recorder already holds one event at the start, so 2 means that the stage was added and the
  // plain activity was not.
  EXPECT_EQ(recorded_events(), 2u);
  EXPECT_EQ(h.status.all<InvocationActivityNotice>().size(), 1u);
}

TEST_F(ActivityObserver, AfterCancellationNothingChanges) {
  auto notify = observer(true);
  cancellation.cancel();
  notify(runtime::StageStartedEvent{runtime::ProviderStage::prefill, Json::object()});
  notify(runtime::ActivityEvent{});
  EXPECT_EQ(activity_events(), 0u);
  // The count stays at the single event the recorder began with: after a cancel the observer
  // neither records, queues nor reports.
  EXPECT_EQ(recorded_events(), 1u);
  EXPECT_TRUE(h.status.all<InvocationActivityNotice>().empty());
}

TEST_F(ActivityObserver, AFullQueueDropsTheEventAndKeepsTheInstant) {
  OutboundQueue tight(1);
  tight.try_send(OutboundItem{std::nullopt, AgentGatewayMessage::Heartbeat{}});
  // The output must be swapped before the observer is made, so that the observer works with the
  // full queue.
  context.output = tight;
  auto notify = observer(true);
  notify(runtime::ActivityEvent{});
  ASSERT_TRUE(tight.try_receive());  // the filler; the activity event was dropped
  EXPECT_FALSE(tight.try_receive());
  // The dropped event did not count as sent, so the interval has not started and a second try at
  // the same instant goes through. Otherwise a full queue would silence activity for a whole
  // interval.
  notify(runtime::ActivityEvent{});  // same instant: still due
  auto item = tight.try_receive();
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->message.get_if<AgentGatewayMessage::InvocationActivity>());
}

}  // namespace provider_call_task_test
}  // namespace wexo::gateway
