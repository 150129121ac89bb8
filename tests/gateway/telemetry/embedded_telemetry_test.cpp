// Live telemetry of an embedded runtime: batches per message, summaries sent once, silent
// invocations ended after 150 s.

#include <gtest/gtest.h>

#include "gateway/telemetry/embedded_telemetry.hpp"

namespace wexo::telemetry {
namespace embedded_telemetry_test {

using namespace std::chrono_literals;
using Steady = async::Clock::steady_time;

// Feeds hand-built messages and invented times to apply_embedded_telemetry_message and
// expire_stale_embedded_telemetry, so no test waits for a real clock. A deployment assignment on
// the link has to come first, then a started message, which puts the invocation into in_flight.
// Stage, summary and terminal messages find that entry by trace id and may yield a batch, while
// expiry ends the entries that stayed silent. Two pieces of state carry over between calls: the
// in_flight map and the link's count of dropped messages.
const Uuid kDeployment = Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21").value();
const async::Clock::wall_time kWall{std::chrono::milliseconds(1'700'000'000'000)};

// The start time lies 10 s before kWall: 1'700'000'000'000 - 1'699'999'990'000 = 10'000 ms, which
// the expiry test expects as the duration.
EmbeddedInvocationStarted started_message(std::string trace_id) {
  return EmbeddedInvocationStarted{trace_id,  "inv-" + trace_id, "session", "chat.v1",
                                   "agent-1", "local",           "chat",    1'699'999'990'000};
}

// The stage claims to have run 30 ms although only 20 ms of the request have passed, so its
// computed start would be negative. The error text holds a credential marker and has to be
// replaced even though the status is completed.
EmbeddedInvocationStage stage_message(std::string trace_id) {
  EmbeddedInvocationStage stage;
  stage.trace_id = std::move(trace_id);
  stage.stage = ProviderStage::prefill;
  stage.status = TraceStageStatus::completed;
  stage.elapsed_ms = 30;
  stage.request_elapsed_ms = 20;
  stage.error = "secret leaked";
  return stage;
}

struct EmbeddedTelemetryTest : ::testing::Test {
  EmbeddedMonitorLinkRef link = std::make_shared<EmbeddedMonitorLink>();
  // A started message names only "local" and "chat"; this index turns that pair into the model
  // name "llama" seen in the started event.
  ProviderModelIndexRef models =
      std::make_shared<const ProviderModelIndex>(ProviderModelIndex{{{"local", "chat"}, "llama"}});
  // GoogleTest builds a new fixture for each test, so the map starts empty every time.
  EmbeddedTelemetryMap in_flight;
  Steady t0 = Steady{} + 1000s;

  std::optional<RuntimeTelemetryBatch> apply(EmbeddedTelemetryMessage message, Steady now) {
    return apply_embedded_telemetry_message(link, models, in_flight, std::move(message), now);
  }
};

TEST_F(EmbeddedTelemetryTest, NothingIsTrackedBeforeTheDeploymentIsKnown) {
  // Without an assignment the message gives no batch and also leaves no entry behind.
  EXPECT_FALSE(apply(started_message("t1"), t0));
  EXPECT_TRUE(in_flight.empty());
  EXPECT_FALSE(apply_embedded_telemetry_message(nullptr, models, in_flight, started_message("t1"), t0));
  link->set_deployment_assignment({kDeployment, "app_1"});
  // Once the assignment is set, messages for a trace that never started still yield nothing.
  EXPECT_FALSE(apply(EmbeddedInvocationTerminal{"unknown"}, t0));
  EXPECT_FALSE(apply(stage_message("unknown"), t0));
}

TEST_F(EmbeddedTelemetryTest, StartedStageAndTerminalBatches) {
  link->set_deployment_assignment({kDeployment, "app_1"});
  link->note_dropped_message();
  link->note_dropped_message();
  auto first = apply(started_message("t1"), t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->deployment_id, kDeployment);
  EXPECT_EQ(first->project_id, "app_1");
  EXPECT_EQ(first->invocation_id, "inv-t1");
  // The first batch takes over both noted drops and resets the count, which is why the stage batch
  // below reports 0.
  EXPECT_EQ(first->dropped_events, 2u);
  ASSERT_EQ(first->events.size(), 1u);
  EXPECT_EQ(std::get<TraceInvocationStarted>(first->events[0]).model, "llama");

  auto stage = apply(stage_message("t1"), t0 + 1s);
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->dropped_events, 0u);
  const auto& event = std::get<TraceProviderStage>(stage->events.at(0));
  // The start is the end minus the elapsed time, held at zero: 20 - 30 gives 0.
  EXPECT_EQ(event.start_offset_ms, 0u);
  EXPECT_EQ(event.end_offset_ms, 20u);
  EXPECT_EQ(event.request_elapsed_ms, 20u);
  EXPECT_EQ(event.error, "Provider failed; sensitive details were redacted");
  auto again = apply(stage_message("t1"), t0 + 2s);
  // The same stage of one invocation keeps its observation id, even after it was reported as
  // completed.
  EXPECT_EQ(std::get<TraceProviderStage>(again->events.at(0)).observation_id, event.observation_id);

  auto end = apply(
      EmbeddedInvocationTerminal{"t1", RuntimeTelemetryTerminalStatus::completed, std::nullopt, 80, 1'700'000'000'080},
      t0 + 3s);
  ASSERT_TRUE(end && end->terminal);
  EXPECT_TRUE(end->events.empty());
  EXPECT_EQ(end->terminal->duration_ms, 80u);
  EXPECT_TRUE(in_flight.empty());
}

TEST_F(EmbeddedTelemetryTest, ASummaryGoesIntoTheNextBatchOnly) {
  link->set_deployment_assignment({kDeployment, "app_1"});
  apply(started_message("t1"), t0);
  // A summary produces no batch by itself; it waits in the in_flight entry until a stage batch
  // carries it away.
  EXPECT_FALSE(apply(EmbeddedInputSummary{"t1", TraceIoSummary{Json("hello"), false}}, t0));
  auto first = apply(stage_message("t1"), t0);
  ASSERT_TRUE(first && first->root_input_summary);
  EXPECT_EQ(first->root_input_summary->value, Json("hello"));
  auto next = apply(stage_message("t1"), t0);
  EXPECT_FALSE(next->root_input_summary);
}

TEST_F(EmbeddedTelemetryTest, SilentInvocationsEndAfter150Seconds) {
  link->set_deployment_assignment({kDeployment, "app_1"});
  for (const char* id : {"a", "b", "c", "d"}) apply(started_message(id), t0);
  // This message restarts the silence of "d", so at t0 + 150s it has been quiet for 140 s and
  // stays in the map.
  apply(stage_message("d"), t0 + 10s);
  link->note_dropped_message();

  auto kept = expire_stale_embedded_telemetry(link, in_flight, t0 + 149s, kWall);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->empty());
  EXPECT_EQ(collect_stale_keys(in_flight, t0 + 149'900ms).size(), 0u);
  // The limit is inclusive: 149.9 s is not yet stale, exactly 150 s is.
  EXPECT_EQ(collect_stale_keys(in_flight, t0 + 150s), (std::vector<std::string>{"a", "b", "c"}));

  auto ended = expire_stale_embedded_telemetry(link, in_flight, t0 + 150s, kWall);
  ASSERT_TRUE(ended);
  ASSERT_EQ(ended->size(), 3u);
  // The noted drop is reported by the first ended batch alone, so that it is not counted three
  // times.
  EXPECT_EQ((*ended)[0].dropped_events, 1u);
  EXPECT_EQ((*ended)[1].dropped_events, 0u);
  EXPECT_EQ((*ended)[2].dropped_events, 0u);
  const auto& terminal = *(*ended)[0].terminal;
  EXPECT_EQ(terminal.status, RuntimeTelemetryTerminalStatus::error);
  EXPECT_EQ(terminal.error, "embedded telemetry ended without a terminal event");
  // The duration comes from wall time, kWall minus the start in the message, and not from the 150
  // s on the steady clock.
  EXPECT_EQ(terminal.duration_ms, 10'000u);
  EXPECT_EQ(terminal.ended_at_ms, 1'700'000'000'000u);
  EXPECT_EQ(in_flight.size(), 1u);
}

TEST_F(EmbeddedTelemetryTest, AClockBeforeTheEpochEndsTheExpiry) {
  link->set_deployment_assignment({kDeployment, "app_1"});
  apply(started_message("a"), t0);
  // The entry is 200 s old and thus stale; a wall time 1 ms before the epoch makes the whole call
  // return an error.
  auto failed = expire_stale_embedded_telemetry(link, in_flight, t0 + 200s,
                                                async::Clock::wall_time{} - std::chrono::milliseconds(1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "system clock is before the Unix epoch");
}

}  // namespace embedded_telemetry_test
}  // namespace wexo::telemetry
