/*
 * Tests of how a runtime reports the progress of an invocation: the per-call observer from
 * invocation_observer, the replaceable trace and activity callbacks, and elapsed_ms. The fixture
 * sets a collecting trace observer on a fresh runtime, and observer() builds a per-call observer
 * on top of it. One event given to that observer can reach the activity counter, the shared stage
 * list, the trace observer and the caller's own callback, and the tests check which of them it
 * reaches. For running tracked invocations, output deltas also land in the invocation's event log.
 */
#include "runtime/application.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::runtime {
namespace application_observers_test {

using namespace std::chrono_literals;

// A runtime with a trace observer that collects every event, and one per-call observer.
class PerCallObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback locks mutex while it appends, but the tests read traces and forwarded without
    // it. They rely on an event being delivered before the observer call that sent it returns.
    ASSERT_TRUE(runtime
                    .set_trace_observer(std::make_shared<const TraceObserver>([this](RuntimeTraceEvent event) {
                      std::lock_guard lock(mutex);
                      traces.push_back(std::move(event));
                    }))
                    .has_value());
  }

  // Each call replaces activity with the receiver of a new counter, so activity->value() covers
  // only the newest observer. The stage list, traces and forwarded are shared by all observers of
  // a test and keep growing. start is the moment from which a trace's offset_ms is measured.
  InvocationObserver observer(std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now()) {
    auto [sender, receiver] = make_activity_counter();
    activity.emplace(std::move(receiver));
    return runtime.invocation_observer("invocation-1", "trace-1-invocation-1", start, std::move(sender),
                                       InvocationObserver([this](InvocationObserverEvent event) {
                                         std::lock_guard lock(mutex);
                                         forwarded.push_back(std::move(event));
                                       }),
                                       stages);
  }

  // Returns a copy of the list, so a test compares a fixed state and holds no access to the shared
  // list.
  std::vector<InvocationTraceSpan> stage_records() {
    return stages->read([](const std::vector<InvocationTraceSpan>& list) { return list; }).value();
  }
  // The reference points into traces and is valid only until the next event or clear(). With no
  // trace at all, at(0) throws, which fails the test instead of reading past the end.
  const ProviderStageTrace& only_trace() {
    EXPECT_EQ(traces.size(), 1u);
    const auto* stage = traces.at(0).get_if<RuntimeTraceEvent::ProviderStage>();
    EXPECT_NE(stage, nullptr);
    return *stage;
  }

  RuntimeApplication runtime = RuntimeApplication::create("p1").value();
  // Handed to each observer, which holds its own reference. A test can therefore drop this one and
  // see whether the observer keeps the list alive.
  std::shared_ptr<StageList> stages = std::make_shared<StageList>();
  // Empty until observer() has run once, so a test must call that before it reads the counter.
  std::optional<ActivityReceiver> activity;
  std::mutex mutex;
  std::vector<RuntimeTraceEvent> traces;
  std::vector<InvocationObserverEvent> forwarded;
};

// A null argument still writes its key, with a null value. That is a different input from leaving
// the key out, and both must give an empty token field.
Json tokens(Json input, Json output) { return Json::object({{"inputTokens", input}, {"outputTokens", output}}); }

TEST_F(PerCallObserverTest, StageCompletedGivesARecordAndATraceWithTokens) {
  Json metadata = tokens(json::json_unsigned(12), json::json_unsigned(3));
  metadata["resident"] = true;
  observer()(InvocationObserverEvent::StageCompleted{ProviderStage::first_token, 42, metadata});

  // The stage record keeps the metadata whole, while the trace below picks single values out of
  // it: 12, 3 and true.
  EXPECT_EQ(stage_records(), (std::vector<InvocationTraceSpan>{{"first_token", "completed", metadata, 42}}));
  const ProviderStageTrace& trace = only_trace();
  EXPECT_EQ(trace.trace_id, "trace-1-invocation-1");
  EXPECT_EQ(trace.invocation_id, "invocation-1");
  EXPECT_EQ(trace.stage, ProviderStage::first_token);
  EXPECT_EQ(trace.status, ProviderStageStatus::completed);
  EXPECT_EQ(trace.elapsed_ms, 42u);
  EXPECT_EQ(trace.input_tokens, 12u);
  EXPECT_EQ(trace.output_tokens, 3u);
  EXPECT_EQ(trace.resident, true);
  EXPECT_EQ(trace.error, std::nullopt);
  // One event counts once, although it also became a record, a trace and a forwarded event.
  EXPECT_EQ(activity->value(), 1u);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0],
            InvocationObserverEvent(InvocationObserverEvent::StageCompleted{ProviderStage::first_token, 42, metadata}));
}

// Metadata of an unexpected type or shape leaves the trace field empty; the event itself still
// gives a trace. The type decides, not only the value: 12.0 is a whole number but stored as a
// float, so it is not taken, while a plain literal 0 is signed and still counts because it is not
// negative.
TEST_F(PerCallObserverTest, OnlyNonNegativeIntegersCountAsTokens) {
  struct Case {
    const char* what;
    Json metadata;
    std::optional<std::uint64_t> input;
    std::optional<bool> resident;
  };
  const Case cases[] = {
      {"unsigned", tokens(json::json_unsigned(12), nullptr), 12, std::nullopt},
      {"signed zero built in code", Json::object({{"inputTokens", 0}}), 0, std::nullopt},
      {"12.0", tokens(json::json_float(12.0), nullptr), std::nullopt, std::nullopt},
      {"-1", tokens(json::json_integer(-1), nullptr), std::nullopt, std::nullopt},
      {"\"12\"", tokens("12", nullptr), std::nullopt, std::nullopt},
      {"resident \"yes\"", Json::object({{"resident", "yes"}}), std::nullopt, std::nullopt},
      {"resident false", Json::object({{"resident", false}}), std::nullopt, false},
      {"null metadata", Json(nullptr), std::nullopt, std::nullopt},
      {"array metadata", Json::array({json::json_unsigned(1)}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // only_trace() expects exactly one entry, so the trace of the previous case has to go first.
    traces.clear();
    observer()(InvocationObserverEvent::StageCompleted{ProviderStage::decode, 1, c.metadata});
    const ProviderStageTrace& trace = only_trace();
    EXPECT_EQ(trace.input_tokens, c.input) << c.what;
    // No case has a usable output count: the key is null, missing, or the metadata is no object.
    EXPECT_EQ(trace.output_tokens, std::nullopt) << c.what;
    EXPECT_EQ(trace.resident, c.resident) << c.what;
  }
}

TEST_F(PerCallObserverTest, StageStartedGivesOnlyATrace) {
  observer(std::chrono::steady_clock::now() -
           150ms)(InvocationObserverEvent::StageStarted{ProviderStage::validate, Json::object({{"kind", "chat"}})});
  // A stage that has only started has no duration, so nothing goes into the list until it
  // completes or fails.
  EXPECT_TRUE(stage_records().empty());
  const ProviderStageTrace& trace = only_trace();
  EXPECT_EQ(trace.status, ProviderStageStatus::started);
  // The start lies 150 ms in the past, so the offset cannot be smaller. The upper limit of 60150
  // leaves a slow machine a minute, yet catches a wrong unit: 150 ms given in microseconds would
  // be 150000.
  EXPECT_GE(trace.offset_ms, 150u);
  EXPECT_LT(trace.offset_ms, 150u + 60000u);
  EXPECT_EQ(trace.elapsed_ms, std::nullopt);
  EXPECT_EQ(trace.input_tokens, std::nullopt);
  EXPECT_EQ(trace.resident, std::nullopt);
  EXPECT_EQ(trace.error, std::nullopt);
}

TEST_F(PerCallObserverTest, StageFailed) {
  // The error text appears in the trace only; the stage record has just the name, status, metadata
  // and the 7 ms.
  observer()(InvocationObserverEvent::StageFailed{ProviderStage::decode, 7, "out of memory", Json(nullptr)});
  EXPECT_EQ(stage_records(), (std::vector<InvocationTraceSpan>{{"decode", "failed", Json(nullptr), 7}}));
  const ProviderStageTrace& trace = only_trace();
  EXPECT_EQ(trace.status, ProviderStageStatus::failed);
  EXPECT_EQ(trace.elapsed_ms, 7u);
  EXPECT_EQ(trace.error, "out of memory");
}

TEST_F(PerCallObserverTest, ActivityAndDeltasAreForwardedAndCountedOnly) {
  // One observer is kept for both events, since a second call of observer() would start a new
  // counter and the value would end at 1.
  InvocationObserver call = observer();
  call(InvocationObserverEvent::Activity{});
  call(InvocationObserverEvent::OutputDelta{InvocationData::Json{Json("x")}});
  EXPECT_EQ(activity->value(), 2u);
  EXPECT_EQ(forwarded.size(), 2u);
  EXPECT_TRUE(traces.empty());
  EXPECT_TRUE(stage_records().empty());
}

TEST(InvocationObserver, OnlyTheNoopObserverAndItsCopiesDropEvents) {
  const InvocationObserver noop = noop_invocation_observer();
  const InvocationObserver copy = noop;
  EXPECT_TRUE(noop.drops_events());
  EXPECT_TRUE(copy.drops_events());
  EXPECT_TRUE(noop_invocation_observer().drops_events());
  // A callback that does nothing is still a real observer. What counts is how the observer was
  // made, not what its callback does, so code that skips work on drops_events() would not skip it
  // here.
  EXPECT_FALSE(InvocationObserver([](InvocationObserverEvent) {}).drops_events());
}

TEST_F(PerCallObserverTest, WithoutATraceObserverStagesAreStillRecorded) {
  // Null empties the slot filled in SetUp. The stage list is written without going through that
  // slot.
  ASSERT_TRUE(runtime.set_trace_observer(nullptr).has_value());
  observer()(InvocationObserverEvent::StageCompleted{ProviderStage::decode, 3, Json(nullptr)});
  EXPECT_TRUE(traces.empty());
  EXPECT_EQ(stage_records().size(), 1u);
}

TEST_F(PerCallObserverTest, OutputIsCapturedOnlyForTrackedInvocationsThatRun) {
  // insert_or_assign replaces the record of the previous state together with its event log, so
  // each state is tested on a fresh one. The lambda must return void because ASSERT_TRUE leaves it
  // with a plain return.
  auto track = [&](const char* id, InvocationState state) {
    ASSERT_TRUE(runtime.state()
                    .invocations
                    .write([&](InvocationTable& table) {
                      TrackedInvocation record;
                      record.handle = id;
                      record.state = state;
                      record.events->change_state(state == InvocationState::running, std::nullopt, std::nullopt,
                                                  std::nullopt);
                      table.invocations.insert_or_assign(id, std::move(record));
                    })
                    .has_value());
  };
  // Draining removes what it returns, so each call gives only the events logged since the one
  // before. That is why it needs write access to the table.
  auto events = [&](const char* id) {
    return runtime.state()
        .invocations
        .write([&](InvocationTable& table) {
          DrainedEvents log;
          EXPECT_TRUE(table.invocations.at(id).events->drain_into(log).has_value());
          return log.take();
        })
        .value();
  };
  const InvocationObserverEvent delta = InvocationObserverEvent::OutputDelta{InvocationData::Json{Json("Hel")}};

  observer()(delta);  // invocation-1 is not tracked
  // In these four states a delta is forwarded but leaves the log empty.
  for (InvocationState state :
       {InvocationState::pending, InvocationState::completed, InvocationState::failed, InvocationState::cancelled}) {
    track("invocation-1", state);
    observer()(delta);
    EXPECT_TRUE(events("invocation-1").empty()) << static_cast<int>(state);
  }

  track("invocation-1", InvocationState::running);
  InvocationObserver call = observer();
  call(delta);
  call(InvocationObserverEvent::OutputDelta{InvocationData::Json{Json("lo")}});
  call(InvocationObserverEvent::Activity{});
  const std::vector<InvocationEvent> captured = events("invocation-1");
  // Deltas not yet drained are joined: "Hel" and "lo" come out as one event "Hello" numbered 1.
  // The Activity event adds nothing to the log.
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0],
            (InvocationEvent{InvocationData::Json{Json("Hello")}, std::nullopt, InvocationEventKind::output_delta, 1}));
  // One event while untracked, four in the states that do not run, then two deltas and one
  // Activity: 1 + 4 + 3 = 8.
  EXPECT_EQ(forwarded.size(), 8u) << "every delta still reaches the caller";

  // The same observer once the invocation has ended: its deltas no longer follow the end.
  ASSERT_TRUE(runtime.state()
                  .invocations
                  .write([](InvocationTable& table) {
                    table.update("invocation-1", InvocationState::cancelled, std::nullopt, std::nullopt);
                  })
                  .has_value());
  // "Hello" was drained above, so the log holds only the cancellation, numbered 2. The state is
  // looked up for each event, not once when the observer is made, or this delta would appear after
  // it.
  call(delta);
  EXPECT_EQ(events("invocation-1"),
            (std::vector<InvocationEvent>{{std::nullopt, std::nullopt, InvocationEventKind::cancelled, 2}}));
}

TEST_F(PerCallObserverTest, DroppingTheLastCopyClosesTheCounterAndKeepsTheRuntimeAlive) {
  std::weak_ptr<StageList> stage_list = stages;
  InvocationObserver call = observer();
  // With the fixture's reference gone, the weak pointer shows exactly when the observer lets go of
  // the list.
  stages.reset();
  {
    // The copy shares the counter's sending side with call, so its end must not close the counter.
    InvocationObserver copy = call;
    copy(InvocationObserverEvent::Activity{});
  }
  EXPECT_FALSE(activity->closed());
  EXPECT_FALSE(stage_list.expired()) << "the observer keeps the stage list";
  // Assigning a different observer destroys the last copy, which releases both the counter and the
  // list.
  call = InvocationObserver([](InvocationObserverEvent) {});
  EXPECT_TRUE(activity->closed());
  EXPECT_TRUE(stage_list.expired());
}

TEST(RuntimeObserverSlots, SetReplaceAndClear) {
  RuntimeApplication runtime = RuntimeApplication::create("p1").value();
  std::vector<std::string> seen;
  auto finished = [](const char* id) {
    return RuntimeTraceEvent(InvocationFinishedTrace{"t", id, InvocationFinishStatus::completed, std::nullopt, 1, 2});
  };
  runtime.emit_trace_event(finished("dropped"));  // empty slot

  auto first = std::make_shared<const TraceObserver>(
      [&](RuntimeTraceEvent e) { seen.push_back("first " + e.get_if<InvocationFinishedTrace>()->invocation_id); });
  // first is moved into the runtime below, so only a weak pointer can tell later whether the
  // runtime has let it go.
  std::weak_ptr<const TraceObserver> first_weak = first;
  ASSERT_TRUE(runtime.set_trace_observer(std::move(first)).has_value());
  runtime.emit_trace_event(finished("a"));
  ASSERT_TRUE(runtime
                  .set_trace_observer(std::make_shared<const TraceObserver>([&](RuntimeTraceEvent e) {
                    seen.push_back("second " + e.get_if<InvocationFinishedTrace>()->invocation_id);
                  }))
                  .has_value());
  EXPECT_TRUE(first_weak.expired()) << "the previous callback is released";
  runtime.emit_trace_event(finished("b"));
  ASSERT_TRUE(runtime.set_trace_observer(nullptr).has_value());
  runtime.emit_trace_event(finished("c"));
  // Events emitted while the slot was empty, "dropped" and "c", are lost; they are not kept for
  // the next observer.
  EXPECT_EQ(seen, (std::vector<std::string>{"first a", "second b"}));

  std::vector<InvocationActivityEvent> activities;
  // The activity slot follows the same rule: Started comes before an observer is set, so only
  // Completed arrives.
  runtime.emit_activity_event(InvocationActivityEvent::Started{{"t", "i", {Json(1), false}}});
  ASSERT_TRUE(runtime
                  .set_activity_observer(std::make_shared<const ActivityObserver>(
                      [&](InvocationActivityEvent e) { activities.push_back(std::move(e)); }))
                  .has_value());
  runtime.emit_activity_event(InvocationActivityEvent::Completed{{"t", "i", {Json("out"), false}}});
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_TRUE(activities[0].is<InvocationActivityEvent::Completed>());
  EXPECT_EQ(activities[0].fields().summary.value, Json("out"));
}

// The callback empties its own slot in the middle of its call. This needs an emitter that holds no
// plain lock on the slot during the call, or it would hang, and that keeps its own reference to
// the callback, or the running lambda would be destroyed.
TEST(RuntimeObserverSlots, CallbackMayReplaceItselfWhileRunning) {
  RuntimeApplication runtime = RuntimeApplication::create("p1").value();
  int calls = 0;
  ASSERT_TRUE(runtime
                  .set_trace_observer(std::make_shared<const TraceObserver>([&](RuntimeTraceEvent) {
                    ++calls;
                    EXPECT_TRUE(runtime.set_trace_observer(nullptr).has_value());
                  }))
                  .has_value());
  runtime.emit_trace_event(InvocationFinishedTrace{});
  runtime.emit_trace_event(InvocationFinishedTrace{});
  EXPECT_EQ(calls, 1);
}

TEST(ElapsedMs, WholeMillisecondsRoundedDown) {
  // A fixed time point keeps the test independent of the clock.
  const auto start = std::chrono::steady_clock::time_point(10s);
  EXPECT_EQ(elapsed_ms(start, start), 0u);
  EXPECT_EQ(elapsed_ms(start, start + 999us), 0u);
  // 150 ms and 999999 ns is 150.999999 ms; the fraction is cut off, not rounded.
  EXPECT_EQ(elapsed_ms(start, start + 150ms + 999999ns), 150u);
  EXPECT_EQ(elapsed_ms(start, start + 3s + 7ms), 3007u);
  // An end before the start gives 0 instead of wrapping to a huge unsigned number.
  EXPECT_EQ(elapsed_ms(start, start - 1ms), 0u);
}

}  // namespace application_observers_test
}  // namespace wexo::runtime
