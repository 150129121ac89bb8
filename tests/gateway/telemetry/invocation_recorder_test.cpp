// The invocation telemetry recorder: stage events, bounds, eviction, closing.

#include <gtest/gtest.h>

#include "gateway/telemetry/invocation_recorder.hpp"
#include "tests/gateway/telemetry/telemetry_test_support.hpp"

namespace wexo::telemetry {
namespace invocation_recorder_test {

using runtime::InvocationObserverEvent;
using runtime::StageCompletedEvent;
using runtime::StageFailedEvent;
using runtime::StageStartedEvent;

// Runs observer events through record_provider_stage_telemetry under the recorder's lock and
// checks both the returned stage and the state kept in InvocationTelemetry. A new recorder already
// holds its invocation-started event, so event counts are one higher than the number of stages
// recorded. The open stages tie a completion or failure to the id and start of its earlier start
// event. The event list is bounded at 32, with overflow counted in dropped_events, and closing
// hands the collected records out and makes later input have no effect.
InvocationTelemetryRecorder new_recorder() {
  return InvocationTelemetryRecorder(TraceInvocationStarted{"p", "chat", "m"});
}

// The elapsed argument is the offset within the invocation, separate from the duration an event
// carries itself. An empty result means that the event produced no stage telemetry.
std::optional<TraceProviderStage> record(InvocationTelemetryRecorder& recorder, const InvocationObserverEvent& event,
                                         std::uint64_t elapsed) {
  auto out =
      recorder.locked([&](InvocationTelemetry& t) { return record_provider_stage_telemetry(event, elapsed, t); });
  if (!out) return std::nullopt;
  return std::get<TraceProviderStage>(*out);
}

InvocationObserverEvent started(ProviderStage stage, Json metadata = Json::object()) {
  return StageStartedEvent{stage, std::move(metadata)};
}
InvocationObserverEvent completed(ProviderStage stage, std::uint64_t elapsed, Json metadata = Json::object()) {
  return StageCompletedEvent{stage, elapsed, std::move(metadata)};
}

TEST(InvocationRecorder, StageStartAndEndShareIdAndStart) {
  auto recorder = new_recorder();
  auto first = record(recorder, started(ProviderStage::prefill), 10);
  // A repeated start is recorded as another event but keeps the id and the start offset 10 of the
  // open stage instead of moving it to 15.
  auto again = record(recorder, started(ProviderStage::prefill), 15);
  auto done = record(recorder, completed(ProviderStage::prefill, 3), 40);
  ASSERT_TRUE(first && again && done);
  EXPECT_EQ(again->observation_id, first->observation_id);
  EXPECT_EQ(again->start_offset_ms, 10u);
  EXPECT_FALSE(again->end_offset_ms);
  EXPECT_EQ(done->observation_id, first->observation_id);
  EXPECT_EQ(done->start_offset_ms, 10u);
  EXPECT_EQ(done->end_offset_ms, 40u);
  // The duration is the one reported by the event, 3, and not the difference of the offsets, 40 -
  // 10 = 30.
  EXPECT_EQ(done->elapsed_ms, 3u);
  EXPECT_FALSE(done->request_elapsed_ms);
  recorder.locked([](InvocationTelemetry& t) {
    // The initial event plus three stage events: a completion is appended and does not replace its
    // start.
    EXPECT_EQ(t.events.size(), 4u);
    EXPECT_TRUE(t.open_stages.empty());
  });
}

TEST(InvocationRecorder, CompletionWithoutStartGetsItsOwnIdAndStart) {
  auto recorder = new_recorder();
  auto done = record(recorder, completed(ProviderStage::decode, 30), 100);
  ASSERT_TRUE(done);
  // With no open stage the start is worked back from the reported duration: 100 - 30 = 70.
  EXPECT_EQ(done->start_offset_ms, 70u);
  EXPECT_EQ(done->end_offset_ms, 100u);
  // A duration longer than the invocation would give 100 - 500, so the start is held at 0.
  auto early = record(recorder, completed(ProviderStage::load, 500), 100);
  ASSERT_TRUE(early);
  EXPECT_NE(early->observation_id, done->observation_id);
  EXPECT_EQ(early->start_offset_ms, 0u);
  EXPECT_EQ(early->end_offset_ms, 100u);
}

TEST(InvocationRecorder, OnlyACompletedFirstTokenCarriesRequestElapsed) {
  auto recorder = new_recorder();
  EXPECT_FALSE(record(recorder, started(ProviderStage::first_token), 5)->request_elapsed_ms);
  // The value is the invocation offset 9, not the stage's own duration of 2.
  EXPECT_EQ(record(recorder, completed(ProviderStage::first_token, 2), 9)->request_elapsed_ms, 9u);
  EXPECT_FALSE(record(recorder, completed(ProviderStage::decode, 2), 9)->request_elapsed_ms);
  // A failed first token carries no request time, and its error text passes through the credential
  // redaction.
  auto failed = record(recorder, StageFailedEvent{ProviderStage::first_token, 1, "Bearer abc", Json::object()}, 12);
  EXPECT_FALSE(failed->request_elapsed_ms);
  EXPECT_EQ(failed->error, "Provider failed; sensitive details were redacted");
}

TEST(InvocationRecorder, MetadataMembersAreReadOnlyInTheirKinds) {
  auto recorder = new_recorder();
  struct Case {
    const char* metadata;
    std::optional<std::uint64_t> input;
    std::optional<bool> resident;
  };
  // A member of the wrong kind is left unset rather than converted: a negative or fractional
  // count, a string in place of a bool, or metadata that is no object at all.
  for (const Case& c :
       {Case{R"({"inputTokens":7,"resident":true})", 7, true},
        Case{R"({"inputTokens":-5,"resident":"yes"})", std::nullopt, std::nullopt},
        Case{R"({"inputTokens":3.5})", std::nullopt, std::nullopt}, Case{R"([1])", std::nullopt, std::nullopt}}) {
    auto event = record(recorder, completed(ProviderStage::tokenize, 1, testing::parsed(c.metadata)), 5);
    EXPECT_EQ(event->input_tokens, c.input) << c.metadata;
    EXPECT_EQ(event->resident, c.resident) << c.metadata;
  }
  Json built = Json::object();
  // A count built in code from a signed integer must be accepted like a parsed one, as long as it
  // is not negative.
  built["outputTokens"] = std::int64_t{4};
  EXPECT_EQ(record(recorder, completed(ProviderStage::decode, 1, built), 5)->output_tokens, 4u);
}

TEST(InvocationRecorder, The33rdEventIsReturnedButNotKept) {
  auto recorder = new_recorder();
  // The initial event and these 31 completions fill the list to its bound of 32.
  for (int i = 0; i < 31; ++i) record(recorder, completed(ProviderStage::decode, 1), 5);
  recorder.locked([](InvocationTelemetry& t) { EXPECT_EQ(t.events.size(), 32u); });
  // The caller still gets the event when the list is full, so the return value must not be read as
  // proof that it was kept.
  EXPECT_TRUE(record(recorder, completed(ProviderStage::decode, 1), 5));
  recorder.locked([](InvocationTelemetry& t) {
    EXPECT_EQ(t.events.size(), 32u);
    EXPECT_EQ(t.dropped_events, 1u);
  });
  for (int i = 0; i < 10'000; ++i) record(recorder, completed(ProviderStage::decode, 1), 5);
  // The counter stops at its ceiling: 1 + 10'000 drops would be 10'001, but 10'000 is reported.
  recorder.locked([](InvocationTelemetry& t) { EXPECT_EQ(t.dropped_events, 10'000u); });
}

TEST(InvocationRecorder, PushEvictingPrefersStartedStages) {
  auto recorder = new_recorder();
  Uuid open_id;
  recorder.locked([&](InvocationTelemetry& t) {
    // Together with the invocation start these fill all 32 places, so each push_evicting below has
    // to overwrite one.
    for (int i = 0; i < 31; ++i) t.push(TraceDelivery{Uuid::new_v4()});
    TraceDelivery marker{Uuid::new_v4()};
    t.push_evicting(marker);
    EXPECT_EQ(t.dropped_events, 1u);
    EXPECT_TRUE(std::holds_alternative<TraceInvocationStarted>(t.events[0]));
    // With no started stage to give up, the event at index 1 goes; index 0 keeps the invocation
    // start.
    EXPECT_EQ(std::get<TraceDelivery>(t.events[1]).observation_id, marker.observation_id);
  });
  // A started stage with the event's id is overwritten before an earlier started stage.
  recorder.locked([&](InvocationTelemetry& t) {
    open_id = Uuid::new_v4();
    // A stage built from an id alone has the status started, which makes places 5 and 9 candidates
    // for eviction.
    t.events[5] = TraceProviderStage{Uuid::new_v4()};
    t.events[9] = TraceProviderStage{open_id};
    t.push_evicting(TraceProviderStage{open_id, ProviderStage::queue, TraceStageStatus::failed});
    EXPECT_EQ(std::get<TraceProviderStage>(t.events[9]).status, TraceStageStatus::failed);
    EXPECT_EQ(std::get<TraceProviderStage>(t.events[5]).status, TraceStageStatus::started);
    // Any other event takes the first started stage.
    t.push_evicting(TraceInvocationStarted{"q", "chat", std::nullopt});
    // Place 9 now holds a failed stage, so place 5 is the only started one left.
    EXPECT_TRUE(std::holds_alternative<TraceInvocationStarted>(t.events[5]));
    // Each of the three evictions counts as one dropped event.
    EXPECT_EQ(t.dropped_events, 3u);
  });
}

TEST(InvocationRecorder, FailingOpenStagesAndClosing) {
  auto recorder = new_recorder();
  auto open = record(recorder, started(ProviderStage::prefill), 20);
  auto records = recorder.locked([&](InvocationTelemetry& t) {
    // Failing an open stage ends it at the given offset and derives the duration from its start:
    // 50 - 20 = 30.
    auto failed = fail_open_provider_stages(t, 50, "cookie=1");
    EXPECT_EQ(failed.size(), 1u);
    const auto& stage = std::get<TraceProviderStage>(failed.at(0));
    EXPECT_EQ(stage.observation_id, open->observation_id);
    EXPECT_EQ(stage.status, TraceStageStatus::failed);
    EXPECT_EQ(stage.end_offset_ms, 50u);
    EXPECT_EQ(stage.elapsed_ms, 30u);
    EXPECT_EQ(stage.error, "Provider failed; sensitive details were redacted");
    // The first call closed the stage, so a second one finds nothing to fail and cannot report it
    // twice.
    EXPECT_TRUE(fail_open_provider_stages(t, 60, std::nullopt).empty());
    t.set_root_output_summary(TraceIoSummary{Json("out"), false});
    return close_invocation_telemetry(t, Uuid::new_v4());
  });
  // Invocation start, stage start and the failed stage: fail_open_provider_stages stores its
  // events as well as returning them, and closing adds none.
  EXPECT_EQ(records.events.size(), 3u);
  ASSERT_TRUE(records.root_output_summary);
  // A closed recorder ignores everything.
  EXPECT_FALSE(record(recorder, started(ProviderStage::decode), 70));
  recorder.locked([](InvocationTelemetry& t) {
    t.push(TraceDelivery{Uuid::new_v4()});
    t.set_root_output_summary(TraceIoSummary{Json("late"), false});
    EXPECT_TRUE(t.events.empty());
    EXPECT_FALSE(t.root_output_summary);
    EXPECT_TRUE(t.closed);
  });
}

TEST(InvocationRecorder, ActivityIsNoStageTelemetry) {
  auto recorder = new_recorder();
  // An activity event has no stage, so the recorder answers with an empty result instead of an
  // event.
  EXPECT_FALSE(record(recorder, runtime::ActivityEvent{}, 5));
}

}  // namespace invocation_recorder_test
}  // namespace wexo::telemetry
