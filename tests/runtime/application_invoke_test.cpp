/*
 * Exercises RuntimeApplication::invoke from end to end with a scripted provider, a persistence
 * fake that can be told to fail, and a clock that moves when a test advances it. The fixture
 * builds a runtime whose endpoint leads through an agent to the provider, then collects trace and
 * activity events next to the stored trace records. A timed test starts an invocation, pumps the
 * io context until its coroutines sleep, advances the clock and then finishes the task. The order
 * matters, because a sleep that begins after the clock has moved ends later than the test reckons.
 * Tests then compare the returned outcome with the records, events, session snapshots and session
 * locks left behind.
 */
#include "runtime/application.hpp"

#include "common/async/clock.hpp"
#include "tests/runtime/runtime_fakes.hpp"
#include "tests/support/io_pump.hpp"
#include "tests/support/run_async.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::runtime {
namespace application_invoke_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Outcome = Result<InvocationOutput, RuntimeError>;

// A provider of "chat" that runs a script per call and remembers the requests it was given.
class ScriptedProvider final : public CapabilityProvider {
 public:
  using Script =
      std::function<asio::awaitable<ProviderOutcome>(ProviderRequest, InvocationCancellation, InvocationObserver)>;

  explicit ScriptedProvider(Script script, bool supports = true) : script_(std::move(script)), supports_(supports) {}

  // Counts the question before answering, so a refusal is counted too;
  // CapabilityMustBeListedAndSupported relies on that to tell whether the provider was asked at
  // all.
  bool supports_capability(std::string_view capability) const override {
    ++questions;
    return supports_ && capability == "chat";
  }

  // Notes the request, marks the call as running, then awaits the script. The lock sits in a block
  // of its own so that it is released before the coroutine can suspend.
  asio::awaitable<ProviderOutcome> invoke_with_observer(ProviderRequest request, InvocationCancellation cancellation,
                                                        InvocationObserver observer) override {
    {
      std::lock_guard lock(mutex);
      // Stores a copy, since the request itself is moved into the script below and echo then moves
      // its data out.
      requests.push_back(request);
    }
    // Lowers the count when the coroutine frame goes away, whether the script returned, threw or
    // was dropped while suspended. Tests that wait for running to reach 0 after a timeout or a
    // cancel depend on this.
    struct Running {
      std::atomic<int>& count;
      ~Running() { --count; }
    } counted{running};
    // Keeps the highest number of calls that were open together: two calls in turn leave it at 1,
    // two overlapping calls raise it to 2.
    max_running = std::max(max_running.load(), ++running);
    // Built in a statement of its own: g++ 12 may destroy temporaries of a co_await expression twice.
    asio::awaitable<ProviderOutcome> scripted =
        script_(std::move(request), std::move(cancellation), std::move(observer));
    ProviderOutcome outcome = co_await std::move(scripted);
    co_return outcome;
  }

  std::size_t calls() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  // Returns a copy of the request of call i, counted from 0; at() throws if that call never took
  // place.
  ProviderRequest request(std::size_t i) {
    std::lock_guard lock(mutex);
    return requests.at(i);
  }

  // Mutable because supports_capability is const and still has to count.
  mutable std::atomic<int> questions{0};
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};

 private:
  // The scripts are coroutine lambdas, and their captures live in the closure, not in the
  // coroutine frame. The closure stored here must therefore outlive the calls it has started.
  Script script_;
  bool supports_;
  std::mutex mutex;
  std::vector<ProviderRequest> requests;
};

// Answers with the caller's own data, which is moved out of the request, so the request must not
// be read for its data afterwards. Leaving out the state reports no new state; the session then
// keeps its old one while its revision still rises.
ProviderResponse echo(ProviderRequest& request, std::optional<Json> state = std::nullopt) {
  return ProviderResponse{std::move(request.data), Json::object({{"contentType", "text/plain"}}), std::move(state)};
}

// Holds one runtime for project p1, in which endpoint "chat" leads to agent "assistant" and on to
// provider "local". Tests that need another provider call make_runtime again in their body.
class Invocation : public ::testing::Test {
 protected:
  void SetUp() override { make_runtime(std::make_shared<ScriptedProvider>(answer_at_once())); }

  // Replaces the provider and the runtime but keeps the persistence, the clock and the events
  // collected so far, so records and sessions carry over from one runtime to the next. The parts
  // are registered from the bottom up, since the agent names the provider and the endpoint names
  // the agent.
  void make_runtime(std::shared_ptr<ScriptedProvider> with, bool agent_lists_chat = true) {
    provider = std::move(with);
    runtime = RuntimeApplication::create("p1", persistence, clock).value();
    ASSERT_TRUE(runtime->register_provider("local", provider).has_value());
    std::vector<std::string> capabilities{agent_lists_chat ? "chat" : "embeddings"};
    ASSERT_TRUE(runtime->register_agent({"assistant", "Assistant", "local", capabilities, Json()}).has_value());
    if (agent_lists_chat) {
      // The last value is the idle limit in milliseconds; the tests on idling count against this
      // 1000.
      ASSERT_TRUE(runtime->register_endpoint({"chat", "assistant", "chat", 1000}).has_value());
    } else {
      // An endpoint whose capability the agent does not list: placed in the registry directly.
      ASSERT_TRUE(
          runtime->state()
              .registry.write([](RuntimeRegistry& r) {
                         r.endpoints["chat"] = {"chat", "assistant", "chat", 1000};
                       })
              .has_value());
    }
    // The callbacks append under the same mutex that trace_events takes while it reads.
    ASSERT_TRUE(runtime
                    ->set_trace_observer(std::make_shared<const TraceObserver>([this](RuntimeTraceEvent event) {
                      std::lock_guard lock(mutex);
                      traces.push_back(std::move(event));
                    }))
                    .has_value());
    ASSERT_TRUE(
        runtime
            ->set_activity_observer(std::make_shared<const ActivityObserver>([this](InvocationActivityEvent event) {
              std::lock_guard lock(mutex);
              activities.push_back(std::move(event));
            }))
            .has_value());
  }

  // Captures the state by value, so the script can outlive the caller's variable and give the same
  // state to call after call.
  static ScriptedProvider::Script answer_at_once(std::optional<Json> state = std::nullopt) {
    return [state](ProviderRequest request, InvocationCancellation,
                   InvocationObserver) -> asio::awaitable<ProviderOutcome> { co_return echo(request, state); };
  }

  static InvocationInput input(std::string endpoint = "chat", std::string session = "s1") {
    return InvocationInput{std::move(endpoint), std::move(session), InvocationData::Json{Json("hello")},
                           Json::object()};
  }

  // Hands back the task without waiting for the answer, so a test can move the clock or cancel in
  // between. Copies of a cancellation handle share one state: a test that keeps its own copy can
  // cancel the running call and can see when the runtime has cancelled it.
  std::shared_ptr<wexo::testing::Spawned<Outcome>> start(InvocationInput in, InvocationCancellation cancellation = {}) {
    return io.spawn(runtime->invoke(std::move(in), std::move(cancellation), noop_invocation_observer()));
  }
  // Runs the task to its end (persistence work may take a trip through the blocking pool).
  Outcome finish(const std::shared_ptr<wexo::testing::Spawned<Outcome>>& task) {
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function has to return an Outcome.
    EXPECT_TRUE(wexo::testing::settle(io, [&] { return task->done(); }));
    return task->get();
  }
  Outcome invoke(InvocationInput in, InvocationCancellation cancellation = {}) {
    return finish(start(std::move(in), std::move(cancellation)));
  }

  // Runs the io context until `n` coroutines sleep on the manual clock (each invocation waiting on
  // its provider holds its idle wait; a provider's own sleep counts too). Draining once is not
  // enough: loading a session takes a trip through the blocking pool.
  void settle_sleepers(std::size_t n) {
    // A failing ASSERT leaves just this helper, not the test that called it. The count is a lower
    // bound, so further sleepers do no harm.
    ASSERT_TRUE(wexo::testing::settle(io, [&] { return clock.sleepers() >= n; })) << clock.sleepers() << " sleepers";
  }

  // Reads what is queued in the persistence, oldest first, including records left by an earlier
  // runtime of the same test.
  std::vector<RuntimeTraceRecord> records() { return persistence->pending_traces(1000).value(); }
  // Picks the events of kind V in order of arrival and copies them out, so the result stays valid
  // while further events come in.
  template <class V>
  std::vector<V> trace_events() {
    std::lock_guard lock(mutex);
    std::vector<V> out;
    for (const RuntimeTraceEvent& e : traces) {
      if (const V* v = e.get_if<V>()) out.push_back(*v);
    }
    return out;
  }
  // Asks the runtime for the session, which can differ from what persistence->load_session finds:
  // after a cancelled first call the store has nothing, while the runtime reports revision 0 with
  // an empty object.
  RuntimeSnapshot snapshot(const std::string& session) {
    auto task = io.spawn(runtime->session_state(session));
    EXPECT_TRUE(wexo::testing::settle(io, [&] { return task->done(); }));
    return task->get().value();
  }

  // Declared before the runtime, as are io and persistence, so the runtime is destroyed ahead of
  // them.
  async::ManualClock clock;
  wexo::testing::IoPump io;
  std::shared_ptr<wexo::testing::FlakyPersistence> persistence = std::make_shared<wexo::testing::FlakyPersistence>();
  std::shared_ptr<ScriptedProvider> provider;
  std::optional<RuntimeApplication> runtime;
  std::mutex mutex;
  std::vector<RuntimeTraceEvent> traces;
  std::vector<InvocationActivityEvent> activities;
};

// The unknown endpoint fails but takes number 2, so the next success is invocation-3. The failure
// also sends a finished event, which makes three in total.
TEST_F(Invocation, IdsCountFromOneAndFailuresUseThemUp) {
  EXPECT_EQ(invoke(input()).value().invocation_id, "invocation-1");
  EXPECT_FALSE(invoke(input("missing")).has_value());
  EXPECT_EQ(invoke(input()).value().invocation_id, "invocation-3");
  const auto finished = trace_events<RuntimeTraceEvent::InvocationFinished>();
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished[1].invocation_id, "invocation-2");
  // The trace id contains the wall time at the start, which is still the clock's default because
  // this test never advances it.
  EXPECT_EQ(finished[1].trace_id, fmt::format("trace-{}-invocation-2", async::ManualClock::default_start_wall_ms));
}

TEST_F(Invocation, ASuccessReturnsTheAnswerAndLeavesRecordsAndEvents) {
  const Outcome outcome = invoke(input());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const InvocationOutput& result = *outcome;
  EXPECT_EQ(result.project_id, "p1");
  EXPECT_EQ(result.endpoint, "chat");
  EXPECT_EQ(result.session_id, "s1");
  EXPECT_EQ(result.agent_id, "assistant");
  EXPECT_EQ(result.provider_id, "local");
  EXPECT_EQ(result.capability, "chat");
  EXPECT_EQ(result.data, InvocationData(InvocationData::Json{Json("hello")}));
  EXPECT_EQ(result.metadata, Json::object({{"contentType", "text/plain"}}));
  // The provider returned no state, yet the success moves the revision from 0 to 1 and leaves the
  // empty state as it was.
  EXPECT_EQ(result.snapshot.revision, 1u);
  EXPECT_EQ(result.snapshot.state, Json::object());
  ASSERT_EQ(result.trace.size(), 1u);
  // The duration is 0 because the manual clock stood still during the call.
  EXPECT_EQ(result.trace[0],
            (InvocationTraceSpan{"provider.invoke", "completed", Json::object({{"endpoint", "chat"}}), 0}));

  const ProviderRequest request = provider->request(0);
  EXPECT_EQ(request.project_id, "p1");
  EXPECT_EQ(request.session_id, "s1");
  EXPECT_EQ(request.agent.id, "assistant");
  EXPECT_EQ(request.state, Json::object());
  // The provider is shown the snapshot from before its own call, hence 0 here and 1 in the result.
  EXPECT_EQ(request.state_revision, 0u);

  const std::vector<RuntimeTraceRecord> queued = records();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].status, "completed");
  EXPECT_EQ(queued[0].agent, "assistant");
  EXPECT_EQ(queued[0].provider, "local");
  EXPECT_EQ(queued[0].capability, "chat");
  EXPECT_EQ(queued[0].created_at_ms, static_cast<std::uint64_t>(async::ManualClock::default_start_wall_ms));
  EXPECT_TRUE(queued[0].validate().has_value());

  ASSERT_EQ(trace_events<RuntimeTraceEvent::InvocationStarted>().size(), 1u);
  const auto finished = trace_events<RuntimeTraceEvent::InvocationFinished>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].status, InvocationFinishStatus::completed);
  EXPECT_EQ(finished[0].error, std::nullopt);
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_TRUE(activities[0].is<InvocationActivityEvent::Started>());
  EXPECT_TRUE(activities[1].is<InvocationActivityEvent::Completed>());
  EXPECT_EQ(activities[1].fields().summary.value, Json("hello"));
  EXPECT_EQ(runtime->state().session_locks.size(), 0u);  // nobody holds or waits
}

// The failure comes before an agent is found, so the record names no agent, provider or
// capability. It is still queued, and a finished event is still sent.
TEST_F(Invocation, AnUnknownEndpointFailsWithoutStartEvents) {
  const Outcome outcome = invoke(input("x"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), "endpoint x is not registered");
  const std::vector<RuntimeTraceRecord> queued = records();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].status, "error");
  EXPECT_EQ(queued[0].endpoint, "x");
  EXPECT_EQ(queued[0].agent, std::nullopt);
  EXPECT_EQ(queued[0].provider, std::nullopt);
  EXPECT_EQ(queued[0].capability, std::nullopt);
  EXPECT_TRUE(trace_events<RuntimeTraceEvent::InvocationStarted>().empty());
  EXPECT_TRUE(activities.empty());
  const auto finished = trace_events<RuntimeTraceEvent::InvocationFinished>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].status, InvocationFinishStatus::failed);
  EXPECT_EQ(finished[0].error, "endpoint x is not registered");
  EXPECT_EQ(provider->calls(), 0u);
}

TEST_F(Invocation, NamesThatAreNotPortableAreRefused) {
  struct Case {
    const char* what;
    InvocationInput in;
    std::string message;
  };
  const Case cases[] = {
      {"endpoint with a space", input("a b"), "invalid runtime definition: endpoint must be a portable identifier"},
      {"session of 129 letters", input("chat", std::string(129, 's')),
       "invalid runtime definition: session must be a portable identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = invoke(c.in);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), c.message);
  }
  const std::vector<RuntimeTraceRecord> queued = records();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].endpoint, "a b");
  // The record keeps the refused name as it was given and so fails its own validation, yet it is
  // queued all the same.
  EXPECT_FALSE(queued[0].validate().has_value());
  EXPECT_EQ(provider->calls(), 0u);
  EXPECT_EQ(runtime->state().session_locks.size(), 0u);
}

// The agent's list is checked first: if the capability is missing there, the provider is not
// asked. Otherwise it is asked exactly once, and both cases end in the same error.
TEST_F(Invocation, CapabilityMustBeListedAndSupported) {
  struct Case {
    const char* what;
    bool agent_lists;
    bool provider_supports;
    int questions;
  };
  const Case cases[] = {{"agent does not list it", false, true, 0}, {"provider answers no", true, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_runtime(std::make_shared<ScriptedProvider>(answer_at_once(), c.provider_supports), c.agent_lists);
    // Taken after the setup, so that questions asked during registration are not charged to the
    // invocation.
    const int before = provider->questions;
    const Outcome outcome = invoke(input());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), RuntimeError(RuntimeError::CapabilityNotSupported("local", "chat")));
    EXPECT_EQ(provider->questions - before, c.questions);
    EXPECT_EQ(provider->calls(), 0u);
  }
}

// A handle cancelled beforehand ends the invocation before its start event, but the record and the
// finished event still report it as cancelled.
TEST_F(Invocation, CancelledBeforeTheCallNeverReachesTheProvider) {
  InvocationCancellation cancellation;
  cancellation.cancel();
  const Outcome outcome = invoke(input(), cancellation);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), "agent invocation was cancelled");
  EXPECT_EQ(provider->calls(), 0u);
  EXPECT_EQ(records().at(0).status, "cancelled");
  EXPECT_TRUE(trace_events<RuntimeTraceEvent::InvocationStarted>().empty());
  EXPECT_EQ(trace_events<RuntimeTraceEvent::InvocationFinished>().at(0).status, InvocationFinishStatus::cancelled);
}

TEST_F(Invocation, StateAndRevisionCarryOverBetweenInvocations) {
  const Json state = Json::object({{"turns", "one"}});
  make_runtime(std::make_shared<ScriptedProvider>(answer_at_once(state)));
  // Stored after the runtime was created and before the first invocation, which still finds it:
  // the session is loaded when it is first needed. Revision 4 then becomes 5 and 6 over the two
  // calls.
  ASSERT_TRUE(persistence->save_session("p1", "s1", RuntimeSnapshot{4, Json::object()}).has_value());

  const Outcome first = invoke(input());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->snapshot.revision, 5u);
  EXPECT_EQ(first->snapshot.state, state);
  const Outcome second = invoke(input());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(provider->request(1).state, state);
  EXPECT_EQ(provider->request(1).state_revision, 5u);
  // The second answer carries the same state as the first, and the revision rises nonetheless.
  EXPECT_EQ(second->snapshot.revision, 6u);
  EXPECT_EQ(persistence->load_session("p1", "s1").value(), (RuntimeSnapshot{6, state}));
}

// The script reads fail by reference, so the test can let the second call succeed with the same
// provider. That call is again given revision 0 and the empty state, which shows that the failure
// left no trace in the session.
TEST_F(Invocation, AProviderFailureLeavesTheRevision) {
  bool fail = true;
  make_runtime(std::make_shared<ScriptedProvider>(
      [&fail](ProviderRequest request, InvocationCancellation, InvocationObserver) -> asio::awaitable<ProviderOutcome> {
        if (fail) co_return unexpected(RuntimeError::ProviderFailed("local", "HTTP 503"));
        co_return echo(request, Json("new"));
      }));
  const Outcome failed = invoke(input());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), RuntimeError(RuntimeError::ProviderFailed("local", "HTTP 503")));
  EXPECT_EQ(trace_events<RuntimeTraceEvent::InvocationFinished>().at(0).error, failed.error().public_message());
  EXPECT_EQ(snapshot("s1").revision, 0u);
  fail = false;
  ASSERT_TRUE(invoke(input()).has_value());
  EXPECT_EQ(provider->request(1).state_revision, 0u);
  EXPECT_EQ(provider->request(1).state, Json::object());
}

TEST_F(Invocation, ASaveFailureIsReturnedAndTheOldSnapshotStaysCached) {
  make_runtime(std::make_shared<ScriptedProvider>(answer_at_once(Json("state"))));
  ASSERT_TRUE(invoke(input()).has_value());
  // Set after the first call has been saved at revision 1. The second call would make it 2, but
  // the failed save turns the provider's good answer into an error and the session stays at 1.
  persistence->fail_save = true;
  const Outcome failed = invoke(input());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "runtime store failed: disk full");
  EXPECT_EQ(snapshot("s1"), (RuntimeSnapshot{1, Json("state")}));
  EXPECT_EQ(records().back().status, "error");
}

// Storing the trace record is not part of the invocation's success: with that write failing, the
// answer is still returned and the finished event is still sent.
TEST_F(Invocation, ALostTraceRecordChangesNothing) {
  persistence->fail_trace = true;
  const Outcome outcome = invoke(input());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(trace_events<RuntimeTraceEvent::InvocationFinished>().size(), 1u);
}

TEST_F(Invocation, WithoutObserversAnInvocationBehavesTheSame) {
  ASSERT_TRUE(runtime->set_trace_observer(nullptr).has_value());
  ASSERT_TRUE(runtime->set_activity_observer(nullptr).has_value());
  const Outcome outcome = invoke(input());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->snapshot.revision, 1u);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(Invocation, ReportedStagesComeBeforeTheWholeCall) {
  make_runtime(
      std::make_shared<ScriptedProvider>([this](ProviderRequest request, InvocationCancellation,
                                                InvocationObserver observer) -> asio::awaitable<ProviderOutcome> {
        co_await clock.sleep_for(250ms);
        // The 40 ms are the provider's own figure and are passed on as they are, while the clock
        // stands at 250 ms. Hence a span of 40 next to a whole call of 250, and a stage event with
        // offset 250.
        observer(InvocationObserverEvent::StageCompleted{ProviderStage::decode, 40, Json::object()});
        co_return echo(request);
      }));
  auto task = start(input());
  // Two sleepers: the invocation's idle wait and the provider's sleep.
  settle_sleepers(2);
  io.advance(clock, 250ms);
  const Outcome outcome = finish(task);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_EQ(outcome->trace.size(), 2u);
  EXPECT_EQ(outcome->trace[0], (InvocationTraceSpan{"decode", "completed", Json::object(), 40}));
  EXPECT_EQ(outcome->trace[1],
            (InvocationTraceSpan{"provider.invoke", "completed", Json::object({{"endpoint", "chat"}}), 250}));
  EXPECT_EQ(records().at(0).duration_ms, 250u);
  const auto stages = trace_events<RuntimeTraceEvent::ProviderStage>();
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].offset_ms, 250u);
}

// ---- Idle limit and cancellation ---------------------------------------------------------------

TEST_F(Invocation, ActivityKeepsAnInvocationAliveBeyondItsIdleLimit) {
  make_runtime(
      std::make_shared<ScriptedProvider>([this](ProviderRequest request, InvocationCancellation,
                                                InvocationObserver observer) -> asio::awaitable<ProviderOutcome> {
        for (int i = 0; i < 20; ++i) {
          co_await clock.sleep_for(500ms);
          observer(InvocationObserverEvent::Activity{});
        }
        co_return echo(request);
      }));
  auto task = start(input());
  settle_sleepers(2);
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(task->done()) << "after " << i * 500 << " ms";
    // Moves in the same steps as the provider's sleeps, so that its event arrives and its next
    // sleep begins before the clock moves on.
    io.advance(clock, 500ms);
  }
  const Outcome outcome = finish(task);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(records().at(0).duration_ms, 10000u);
}

// The idle limit runs from the provider's latest event, not from when the invocation noticed it:
// events at 300 and 900 ms, then silence, end the 1000 ms limit at 1900 ms exactly.
TEST_F(Invocation, TheIdleLimitRunsFromTheLatestEvent) {
  make_runtime(
      std::make_shared<ScriptedProvider>([this](ProviderRequest request, InvocationCancellation,
                                                InvocationObserver observer) -> asio::awaitable<ProviderOutcome> {
        co_await clock.sleep_for(300ms);
        observer(InvocationObserverEvent::Activity{});
        co_await clock.sleep_for(600ms);
        observer(InvocationObserverEvent::Activity{});
        // Far longer than the test's clock ever runs, so the idle limit is what ends the call.
        co_await clock.sleep_for(1h);
        co_return echo(request);
      }));
  auto task = start(input());
  settle_sleepers(2);
  io.advance(clock, 300ms);
  io.advance(clock, 600ms);
  // The clock now stands at 300 + 600 + 999 = 1899 ms. A limit counted from the first event would
  // have ended the call at 1300 ms.
  io.advance(clock, 999ms);
  EXPECT_FALSE(task->done());
  io.advance(clock, 1ms);
  const Outcome outcome = finish(task);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), "agent invocation was idle for 1000 ms");
  EXPECT_EQ(records().at(0).duration_ms, 1900u);
}

TEST_F(Invocation, ASilentProviderTimesOutAfterItsIdleLimit) {
  make_runtime(std::make_shared<ScriptedProvider>(
      [this](ProviderRequest request, InvocationCancellation, InvocationObserver) -> asio::awaitable<ProviderOutcome> {
        co_await clock.sleep_for(1h);
        co_return echo(request);
      }));
  InvocationCancellation cancellation;
  auto task = start(input(), cancellation);
  settle_sleepers(2);
  io.advance(clock, 999ms);
  EXPECT_FALSE(task->done());
  io.advance(clock, 1ms);
  const Outcome outcome = finish(task);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), "agent invocation was idle for 1000 ms");
  // The timeout cancels the caller's handle as well, yet the record says "error" and not
  // "cancelled", because the caller did not ask for the end.
  EXPECT_TRUE(cancellation.is_cancelled());
  EXPECT_EQ(records().at(0).status, "error");
  EXPECT_TRUE(wexo::testing::settle(io, [&] { return provider->running == 0; }));  // the provider's task was dropped
  // Both sleeps are gone, the idle wait as well as the provider's hour, so nothing remains that
  // the clock could wake.
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(snapshot("s1").revision, 0u);
}

TEST_F(Invocation, CancellingWhileTheProviderRunsEndsAtOnce) {
  make_runtime(std::make_shared<ScriptedProvider>(
      [this](ProviderRequest request, InvocationCancellation, InvocationObserver) -> asio::awaitable<ProviderOutcome> {
        co_await clock.sleep_for(500ms);  // never looks at the handle
        co_return echo(request);
      }));
  InvocationCancellation cancellation;
  auto task = start(input(), cancellation);
  settle_sleepers(2);
  ASSERT_EQ(provider->running, 1);
  // The clock is not advanced after this, so neither the provider's sleep nor the idle limit can
  // be what ends the call.
  cancellation.cancel();
  const Outcome outcome = finish(task);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), RuntimeError(RuntimeError::Cancelled()));
  EXPECT_EQ(records().at(0).status, "cancelled");
  EXPECT_TRUE(wexo::testing::settle(io, [&] { return provider->running == 0; }));
}

// The cancel wins over an answer that is already there: the state is neither stored nor shown by
// the runtime, and the revision stays at 0.
TEST_F(Invocation, AnAnswerAfterACancelSavesNothing) {
  make_runtime(std::make_shared<ScriptedProvider>([](ProviderRequest request, InvocationCancellation cancellation,
                                                     InvocationObserver) -> asio::awaitable<ProviderOutcome> {
    cancellation.cancel();  // the caller cancels just as the answer is ready
    co_return echo(request, Json("not saved"));
  }));
  const Outcome outcome = invoke(input());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), RuntimeError(RuntimeError::Cancelled()));
  EXPECT_EQ(persistence->load_session("p1", "s1").value(), std::nullopt);
  EXPECT_EQ(snapshot("s1"), (RuntimeSnapshot{0, Json::object()}));
}

TEST_F(Invocation, AProviderExceptionIsAnInternalError) {
  make_runtime(std::make_shared<ScriptedProvider>(
      [](ProviderRequest, InvocationCancellation, InvocationObserver) -> asio::awaitable<ProviderOutcome> {
        throw std::runtime_error("provider bug");
        // Never reached, but the co_return makes the lambda a coroutine. Without it the exception
        // would leave the plain call to the script instead of the co_await on its result.
        co_return unexpected(RuntimeError::Internal());
      }));
  const Outcome outcome = invoke(input());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), RuntimeError(RuntimeError::Internal()));
}

TEST_F(Invocation, AbandoningTheTaskReleasesTheSessionAndSavesNothing) {
  make_runtime(std::make_shared<ScriptedProvider>(
      [this](ProviderRequest request, InvocationCancellation, InvocationObserver) -> asio::awaitable<ProviderOutcome> {
        co_await clock.sleep_for(500ms);
        co_return echo(request, Json("late"));
      }));
  auto task = start(input());
  settle_sleepers(2);
  ASSERT_EQ(provider->running, 1);
  // Stops the coroutine itself rather than using the invocation's cancellation handle. An
  // invocation cancelled through its handle still leaves a record and a finished event; an
  // abandoned one leaves neither, but its session lock must be released.
  task->cancel();
  EXPECT_TRUE(wexo::testing::settle(io, [&] { return task->done() && provider->running == 0; }));
  EXPECT_TRUE(task->aborted());
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(trace_events<RuntimeTraceEvent::InvocationFinished>().size(), 0u);
  EXPECT_EQ(runtime->state().session_locks.size(), 0u);
  EXPECT_EQ(persistence->load_session("p1", "s1").value(), std::nullopt);
}

// ---- Sessions ----------------------------------------------------------------------------------

class SessionOrder : public Invocation {
 protected:
  void SetUp() override {
    make_runtime(std::make_shared<ScriptedProvider>([this](ProviderRequest request, InvocationCancellation,
                                                           InvocationObserver) -> asio::awaitable<ProviderOutcome> {
      co_await clock.sleep_for(100ms);
      co_return echo(request);
    }));
  }
};

TEST_F(SessionOrder, OneSessionRunsOneAfterTheOther) {
  auto first = start(input("chat", "s1"));
  auto second = start(input("chat", "s1"));
  // Both sleepers belong to the first invocation. The second waits for the session and holds no
  // sleep yet; the drain that follows gives it the chance to reach the provider if nothing held it
  // back.
  settle_sleepers(2);
  io.drain();
  EXPECT_EQ(provider->running, 1);
  io.advance(clock, 100ms);
  // Waits until the second call has started and both of its sleeps are in place; advancing earlier
  // would leave its 100 ms still to run.
  ASSERT_TRUE(
      wexo::testing::settle(io, [&] { return first->done() && provider->running == 1 && clock.sleepers() >= 2; }));
  EXPECT_EQ(first->get().value().snapshot.revision, 1u);
  io.advance(clock, 100ms);
  const Outcome outcome = finish(second);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(provider->request(1).state_revision, 1u);
  EXPECT_EQ(outcome->snapshot.revision, 2u);
  // Covers the whole test, not just the moments at which running was checked.
  EXPECT_EQ(provider->max_running, 1);
  EXPECT_EQ(runtime->state().session_locks.size(), 0u);
}

TEST_F(SessionOrder, DifferentSessionsOverlap) {
  auto first = start(input("chat", "s1"));
  auto second = start(input("chat", "s2"));
  // Two sleepers for each of the two invocations, so both providers are at work before the clock
  // moves and a single step of 100 ms ends both.
  settle_sleepers(4);
  EXPECT_EQ(provider->running, 2);
  EXPECT_EQ(runtime->state().session_locks.size(), 2u);
  io.advance(clock, 100ms);
  // Each session counts its own revisions, so both reach 1 rather than 1 and 2.
  EXPECT_EQ(finish(first).value().snapshot.revision, 1u);
  EXPECT_EQ(finish(second).value().snapshot.revision, 1u);
  EXPECT_EQ(runtime->state().session_locks.size(), 0u);
}

}  // namespace application_invoke_test
}  // namespace wexo::runtime
