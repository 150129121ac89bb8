// Replaying one captured request: the time-out that drops the call, failures classified from the
// provider's text, the observer's reading of stage events, verification against the baseline, the
// memory sampler, and the OpenAI-compatible provider over HTTP; the summaries of replays and runs.
#include "cli/benchmark/request_replay.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/benchmark/replay_measurement.hpp"
#include "gateway/providers/openai_compatible_provider.hpp"
#include "tests/cli/benchmark/replay_test_support.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::benchmark {
namespace request_replay_test {

using namespace std::chrono_literals;
using cli::testing::chat_capture;
using cli::testing::chat_output;
using cli::testing::ScriptedAnswer;
using cli::testing::ScriptedProvider;
using cli::testing::stage_completed;
using comparison::RunFailure;
using comparison::RunFailureReason;
using runtime::ProviderStage;

// Answers after `delay` on the manual clock.
struct Delayed final : gateway::AgentGatewayProvider {
  // The clock is held by reference, so it must outlive the provider. It is the same clock that the
  // fixture hands to the replay, and it moves only when a test moves it.
  async::ManualClock& clock;
  explicit Delayed(async::ManualClock& c) : clock(c) {}
  std::string provider_key() const override { return "delayed"; }
  std::string provider_type() const override { return "wexo-runtime"; }
  // The agent name, the two JSON arguments and the time-out are ignored, which is why they are
  // unnamed. The call is a coroutine: it stays suspended until the manual clock has gone forward
  // by 60 ms, then gives a plain chat answer.
  gateway::ProviderCall invoke(std::string, gateway::SharedJson, gateway::SharedJson,
                               std::chrono::milliseconds) override {
    co_await clock.sleep_for(std::chrono::milliseconds(60));
    co_return chat_output("Hello");
  }
};

// Holds what a replay needs to run without real waiting. `env` keeps a pointer to `clock`, so
// `clock` has to be declared before it and the fixture must not hand `env` to anything that
// outlives the test.
struct Replay : ::testing::Test {
  wexo::testing::TestIo io;
  async::ManualClock clock;
  // The sampler is left empty on purpose, so replays have no memory figures unless a test puts a
  // function into `resident_memory`.
  ReplayEnvironment env{.clock = &clock, .resident_memory = {}};

  // Runs one replay to its end and returns the measurement. Nothing here advances the manual
  // clock, so it suits providers that answer at once; a hanging or delayed provider has to go
  // through `io.spawn` and `drive` instead.
  ReplayMeasurement replay(const std::shared_ptr<ScriptedProvider>& provider, const cli::AdmittedCapture& capture) {
    return io.run(replay_request(provider, capture, env));
  }
};

TEST_F(Replay, AProviderPastItsTimeOutIsDroppedAndTheReplayFailsUnavailable) {
  // A hanging answer never completes, so the replay can finish only through its own time-out.
  auto provider = std::make_shared<ScriptedProvider>("slow", std::vector<ScriptedAnswer>{{.hang = true}});
  const cli::AdmittedCapture capture = chat_capture(1, "live", 50ms);
  // The replay is spawned, not run to its end, because someone has to move the clock while it
  // waits. `drive` does that and returns the finished measurement.
  auto running = io.spawn(replay_request(provider, capture, env));
  const ReplayMeasurement measured = cli::testing::drive(clock, running);
  ASSERT_NE(measured.failure(), nullptr);
  // The 50ms in the message is the capture's time-out. The text also holds the words "model" and
  // "load", which the classifier cases below tie to LoadFailure, so Unavailable has to come from
  // the time-out itself and not from reading the message.
  EXPECT_EQ(*measured.failure(),
            (RunFailure{"candidate replay timed out after 50ms including model load", RunFailureReason::Unavailable}));
  // The provider got the capture's agent name, request and time-out.
  ASSERT_EQ(provider->call_count(), 1u);
  EXPECT_EQ(provider->calls()[0].agent, "Agent 1");
  // Both sides are compared by content, not by pointer.
  EXPECT_EQ(provider->calls()[0].input, *capture.request);
  EXPECT_EQ(provider->calls()[0].timeout, 50ms);
}

// The classifier sees nothing but the text. Case does not matter, and a text that matches nothing,
// the empty one included, falls back to Unavailable.
TEST(ReplayFailures, ProviderErrorsAreClassifiedByTheirText) {
  struct Case {
    std::string text;
    RunFailureReason reason;
  };
  // The first case fixes the precedence: "Out of memory while loading model" also speaks of
  // loading a model, yet it counts as InsufficientMemory, so the memory test has to win over the
  // load test. Swapping the two would report a full device as a broken model.
  const Case cases[] = {
      {"Out of memory while loading model", RunFailureReason::InsufficientMemory},
      {"cudaMalloc failed", RunFailureReason::InsufficientMemory},
      {"Backend crashed", RunFailureReason::LoadFailure},
      {"MODEL file missing", RunFailureReason::LoadFailure},
      {"could not LOAD weights", RunFailureReason::LoadFailure},
      {"connection refused", RunFailureReason::Unavailable},
      {"", RunFailureReason::Unavailable},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_provider_failure(c.text), c.reason) << c.text;
}

// The provider's error string becomes the failure message unchanged, and the reason is what the
// classifier gives for that same string.
TEST_F(Replay, AProviderErrorKeepsItsTextAndItsClass) {
  auto provider = std::make_shared<ScriptedProvider>(
      "broken", std::vector<ScriptedAnswer>{{.output = std::nullopt, .error = "Backend crashed"}});
  const ReplayMeasurement measured = replay(provider, chat_capture(1));
  ASSERT_NE(measured.failure(), nullptr);
  EXPECT_EQ(*measured.failure(), (RunFailure{"Backend crashed", RunFailureReason::LoadFailure}));
}

// Here the call itself succeeds; it is the check of its output against the capture's baseline that
// fails. That reason is set apart from the text classifier, which yields no ContractFailure in its
// cases.
TEST_F(Replay, AnOutputThatFailsVerificationIsAContractFailure) {
  auto provider = std::make_shared<ScriptedProvider>("empty", std::vector<ScriptedAnswer>{{.output = chat_output("")}});
  const ReplayMeasurement measured = replay(provider, chat_capture(1));
  ASSERT_NE(measured.failure(), nullptr);
  EXPECT_EQ(measured.failure()->reason, RunFailureReason::ContractFailure);
  EXPECT_EQ(measured.failure()->message, "chat output is missing assistant text required by the successful baseline");
}

// Each case runs a whole replay whose provider emits the listed events and then answers. The
// figures are compared as a whole, so a field that a case does not name must stay at its default.
TEST_F(Replay, StageEventsGiveTheFirstTokenTheDecodeFiguresAndTheModelLoad) {
  struct Case {
    std::string name;
    std::vector<runtime::InvocationObserverEvent> events;
    ReplayFigures figures;
  };
  // A load counts as observed only when "resident" is the boolean false; true and the string "no"
  // both leave the flag unset. Decode events replace each other and are not added up: 100 ms with
  // 10 tokens, then 400 ms with 20, gives 400 and 20, not 500 and 30. A token count of -1 is
  // dropped while its duration is kept, and the token count on a prefill stage is ignored.
  const Case cases[] = {
      {"resident load, no decode", {stage_completed(ProviderStage::load, 5, R"({"resident":true})")}, {}},
      {"load without resident", {stage_completed(ProviderStage::load, 5, R"({"resident":"no"})")}, {}},
      {"cold load", {stage_completed(ProviderStage::load, 5, R"({"resident":false})")}, {.model_load_observed = true}},
      {"the later decode wins",
       {stage_completed(ProviderStage::decode, 100, R"({"outputTokens":10})"),
        stage_completed(ProviderStage::decode, 400, R"({"outputTokens":20})")},
       {.decode_ms = 400, .output_tokens = 20}},
      {"decode without tokens",
       {stage_completed(ProviderStage::decode, 400, R"({"outputTokens":-1})")},
       {.decode_ms = 400}},
      // The provider's own "requestElapsedMs" is replaced by the replay's.
      {"first token",
       {stage_completed(ProviderStage::first_token, 0, R"({"requestElapsedMs":99999})")},
       {.ttft_ms = 0}},
      {"other stages", {stage_completed(ProviderStage::prefill, 7, R"({"outputTokens":3})")}, {}},
  };
  for (const Case& c : cases) {
    // A new provider for each case keeps the events of one case out of the next.
    auto provider = std::make_shared<ScriptedProvider>("p", std::vector<ScriptedAnswer>{{.events = c.events}});
    const ReplayMeasurement measured = replay(provider, chat_capture(1));
    ASSERT_NE(measured.figures(), nullptr) << c.name;
    EXPECT_EQ(*measured.figures(), c.figures) << c.name;
  }
}

// Handling an event also changes it: `on_event` writes the elapsed time into the event it is
// given, so later readers of that event see the replay's own figure.
TEST(ReplayObserver, AFirstTokenStageGetsTheRequestElapsedTimeInItsAttributes) {
  async::ManualClock clock;
  // The start time is taken before the clock is advanced, so every event below arrives at 35 - 0 =
  // 35 ms.
  ReplayObserverState state(clock, clock.steady_now());
  clock.advance(35ms);
  struct Case {
    runtime::InvocationObserverEvent event;
    std::uint64_t expected;
  };
  // The array is not const because the events are modified in place. The three cases cover an
  // object whose old value 7 is overwritten, an array that cannot hold a key and is replaced by an
  // object, and a started event whose attributes are null.
  Case cases[] = {
      {stage_completed(ProviderStage::first_token, 1, R"({"requestElapsedMs":7,"x":1})"), 35},
      {stage_completed(ProviderStage::first_token, 1, "[1,2]"), 35},
      {runtime::StageStartedEvent{ProviderStage::first_token, Json(nullptr)}, 35},
  };
  for (Case& c : cases) {
    state.on_event(c.event);
    const Json* attributes = nullptr;
    // An event is of one kind at a time, so at most one of these two lookups sets the pointer.
    if (auto* completed = c.event.get_if<runtime::StageCompletedEvent>()) attributes = &completed->metadata;
    if (auto* started = c.event.get_if<runtime::StageStartedEvent>()) attributes = &started->metadata;
    ASSERT_NE(attributes, nullptr);
    ASSERT_TRUE(attributes->is_object());
    EXPECT_EQ(attributes->at("requestElapsedMs"), Json(std::uint64_t{35}));
    // The same state takes all three events while the clock stands still, so the reading is 35
    // after each of them.
    EXPECT_EQ(state.read().ttft_ms, c.expected);
  }
}

TEST_F(Replay, ElapsedTimeAndMemoryComeFromTheClockAndTheSampler) {
  // Without a sampler there are no memory figures, even for a replay that timed out.
  const ReplayMeasurement plain = replay(std::make_shared<ScriptedProvider>("q"), chat_capture(1));
  ASSERT_NE(plain.figures(), nullptr);
  EXPECT_EQ(plain.figures()->peak_rss_bytes, std::nullopt);
  EXPECT_EQ(plain.figures()->rss_growth_bytes, std::nullopt);
  EXPECT_EQ(plain.figures()->process_cpu_percent, std::nullopt);

  // With one, the base sample and every 20 ms tick count; growth is the peak above the base.
  std::vector<std::uint64_t> samples = {1000, 1500, 1200};
  // The count is atomic so that the sampler may be called from another thread than the one that
  // reads it.
  std::atomic<std::size_t> taken{0};
  // Call n returns sample n, and later calls repeat the last one: 1000, 1500, 1200, 1200 and so
  // on. The clamp keeps the index inside the vector however many ticks the replay takes.
  env.resident_memory = [&]() -> std::optional<std::uint64_t> {
    const std::size_t n = taken++;
    return samples[std::min(n, samples.size() - 1)];
  };
  auto answering = std::make_shared<ScriptedProvider>("r", std::vector<ScriptedAnswer>{{.hang = true}});
  // A time-out of 100 ms leaves room for the base sample and several 20 ms ticks before the call
  // is dropped.
  const cli::AdmittedCapture capture = chat_capture(1, "live", 100ms);
  auto running = io.spawn(replay_request(answering, capture, env));
  const ReplayMeasurement timed_out = cli::testing::drive(clock, running);
  ASSERT_NE(timed_out.failure(), nullptr);
  // The replay ends as a failure, so the sampling is checked through the number of calls. The
  // bound is a minimum because the last tick may or may not fall before the time-out.
  EXPECT_GE(taken.load(), 3u);

  // This reads the real memory of the test process, so only its presence and a value above zero
  // can be expected.
  EXPECT_TRUE(sample_process_resident_bytes().has_value());
  EXPECT_GT(*sample_process_resident_bytes(), 0u);
}

TEST_F(Replay, AMeasuredReplayCarriesPeakGrowthAndElapsed) {
  std::atomic<std::size_t> taken{0};
  // Only the base sample is 1000 and each later one is 4000, so the result does not depend on how
  // many ticks are taken.
  env.resident_memory = [&]() -> std::optional<std::uint64_t> { return taken++ == 0 ? 1000 : 4000; };
  // The provider answers only after 60 ms of the manual clock: two or three ticks sampled.
  auto delayed = std::make_shared<Delayed>(clock);
  const cli::AdmittedCapture capture = chat_capture(1);
  auto running = io.spawn(replay_request(delayed, capture, env));
  const ReplayMeasurement measured = cli::testing::drive(clock, running);
  ASSERT_NE(measured.figures(), nullptr);
  // A lower bound, since the wait cannot end before 60 ms but the clock may be moved beyond that.
  EXPECT_GE(measured.figures()->elapsed_ms, 60u);
  EXPECT_EQ(measured.figures()->peak_rss_bytes, 4000u);
  // Growth is the peak less the base sample: 4000 - 1000 = 3000.
  EXPECT_EQ(measured.figures()->rss_growth_bytes, 3000u);
}

// One provider makes three exchanges in turn: the mock's standard answer, a successful status with
// empty text, and an error status. Each `script` call has to come before the replay it is meant
// for.
TEST(ReplayHttp, AnOpenAiCompatibleCandidateIsReplayedOverHttpAndItsFailuresClassified) {
  wexo::testing::TestIo io;
  // The server works on the same executor that runs the replays, so it can answer while `io.run`
  // waits. `io` is declared first and therefore outlives it.
  wexo::testing::MockOpenAiServer mock(io.executor());
  gateway::AgentProviderDefinition entry{.key = "mock",
                                         .name = "Mock models",
                                         .type = "openai-compatible",
                                         .url = mock.base_url() + "/v1",
                                         .enabled = true,
                                         .auth = std::nullopt,
                                         .config = Json::object({{"chatModel", "gpt-test"}})};
  auto announced = gateway::build_openai_compatible_provider(entry);
  ASSERT_TRUE(announced.has_value()) << announced.error();
  cli::AdmittedCapture capture = chat_capture(1);
  capture.attributes = std::make_shared<const Json>(Json::object({{"capability", "chat"}}));
  // Nothing is set here, unlike in the fixture. The peak memory expected below shows that a
  // default environment comes with a working sampler.
  const ReplayEnvironment env{};

  const ReplayMeasurement passed = io.run(replay_request(announced->provider, capture, env));
  ASSERT_NE(passed.figures(), nullptr) << passed.failure()->message;
  const auto requests = mock.requests_to(wexo::testing::MockRoute::chat_completions);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("Hello"), std::string::npos) << requests[0].body;
  EXPECT_TRUE(passed.figures()->peak_rss_bytes.has_value());

  // The exchange succeeds as HTTP, but the assistant text is empty, so it is the verification that
  // must turn it into a failure.
  mock.script(
      wexo::testing::MockRoute::chat_completions,
      {.status = 200,
       .body =
           R"({"id":"c","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":""},"finish_reason":"stop"}]})"});
  const ReplayMeasurement contract = io.run(replay_request(announced->provider, capture, env));
  ASSERT_NE(contract.failure(), nullptr);
  EXPECT_EQ(contract.failure()->reason, RunFailureReason::ContractFailure) << contract.failure()->message;

  mock.script(wexo::testing::MockRoute::chat_completions, {.status = 503, .body = R"({"error":{"message":"down"}})"});
  const ReplayMeasurement refused = io.run(replay_request(announced->provider, capture, env));
  ASSERT_NE(refused.failure(), nullptr);
  // The expected reason is computed from the message the provider produced, so the test holds
  // whatever the provider's exact wording for a 503 is.
  EXPECT_EQ(refused.failure()->reason, classify_provider_failure(refused.failure()->message));
}

// ---- Summaries ---------------------------------------------------------------------------------

optimization::RouteRecommendation combination(std::string id = "fastest") {
  // The id fills the first two fields, so two calls with the same id give equal values. The range
  // test relies on this when it compares `m.combination`.
  return optimization::RouteRecommendation{
      id, id, "rule", {{"agent", "llm"}}, optimization::RecommendationKind::FastestLocal};
}

// A range is written as median, minimum, maximum and number of repeats that had the figure.
// Repeats without a figure are left out of its range and do not count as zero.
TEST(ReplaySummaries, RepeatRangesTakeTheMiddleOfTheSortedRepeats) {
  // These values differ from those of the repeats, so a first run that leaked into the repeat
  // ranges would show.
  const ReplayFigures first{.ttft_ms = 50, .peak_rss_bytes = 7, .process_cpu_percent = 12.5, .elapsed_ms = 900};
  const std::vector<ReplayFigures> repeats = {
      {.ttft_ms = 30, .decode_ms = 500, .output_tokens = 10, .elapsed_ms = 300},
      {.decode_ms = 1500, .output_tokens = 20, .peak_rss_bytes = 3, .elapsed_ms = 100},
      {.ttft_ms = 10, .peak_rss_bytes = 5, .elapsed_ms = 200}};
  const comparison::CombinationMeasurement m = summarize_combination(combination(), first, repeats, false);
  EXPECT_EQ(m.error, std::nullopt);
  EXPECT_EQ(m.first_total_ms, 900u);
  // The totals 300, 100 and 200 sort to 100, 200, 300, with 200 in the middle.
  EXPECT_EQ(m.repeat_total, (comparison::MetricRange{200, 100, 300, 3}));
  // Only two repeats have a first token. With an even number the upper of the two middle values is
  // taken, so 10 and 30 give 30.
  EXPECT_EQ(m.repeat_ttft, (comparison::MetricRange{30, 10, 30, 2}));
  // The rate comes from the sums: 10 + 20 tokens over 500 + 1500 ms is 30 tokens in 2 s, or 15.
  // The separate rates would be 20 and about 13.3.
  EXPECT_EQ(m.tokens_per_second, 15.0);
  EXPECT_EQ(m.first_process_cpu_percent, 12.5);
  EXPECT_EQ(m.process_cpu_percent, std::nullopt);  // not every repeat has one
  // The highest peak among the repeats, 3 and 5; the first run's 7 is not counted.
  EXPECT_EQ(m.peak_rss_bytes, 5u);
  // With the last argument false, cold and warm state is not verified and both flags stay unset.
  EXPECT_EQ(m.first_run_cold, std::nullopt);
  EXPECT_EQ(m.repeat_runs_resident, std::nullopt);
  EXPECT_EQ(m.combination, combination());
}

TEST(ReplaySummaries, NoDecodeTimeNoTokenRateAndNoSamplerNoPeakMemory) {
  // There are tokens but no decode time to divide by, so the rate must be absent and not zero or
  // infinite.
  const std::vector<ReplayFigures> repeats(3, ReplayFigures{.output_tokens = 40, .elapsed_ms = 10});
  const comparison::CombinationMeasurement m = summarize_combination(combination(), {}, repeats, false);
  EXPECT_EQ(m.tokens_per_second, std::nullopt);
  EXPECT_EQ(m.peak_rss_bytes, std::nullopt);
  EXPECT_EQ(m.process_cpu_percent, std::nullopt);
  EXPECT_EQ(m.first_process_cpu_percent, std::nullopt);
  EXPECT_EQ(m.repeat_ttft, std::nullopt);

  const std::vector<ReplayFigures> with_cpu = {
      {.process_cpu_percent = 30.0}, {.process_cpu_percent = 10.0}, {.process_cpu_percent = 20.0}};
  // Now that every repeat has a CPU figure the median is given: 10, 20, 30 yields 20.
  EXPECT_EQ(summarize_combination(combination(), {}, with_cpu, false).process_cpu_percent, 20.0);
}

TEST(ReplaySummaries, ColdAndWarmVerificationDecidesTheFlagsOrFailsTheCombination) {
  const std::vector<ReplayFigures> warm(3, ReplayFigures{.elapsed_ms = 5});
  const comparison::CombinationMeasurement cold_warm =
      summarize_combination(combination(), {.model_load_observed = true}, warm, true);
  EXPECT_EQ(cold_warm.error, std::nullopt);
  EXPECT_EQ(cold_warm.first_run_cold, true);
  EXPECT_EQ(cold_warm.repeat_runs_resident, true);

  // The first run shows no model load, so it cannot count as cold. The combination then carries an
  // error and its timings are withheld.
  const comparison::CombinationMeasurement never_loaded = summarize_combination(combination(), {}, warm, true);
  ASSERT_TRUE(never_loaded.error.has_value());
  EXPECT_EQ(never_loaded.repeat_total, std::nullopt);
  EXPECT_EQ(never_loaded.first_total_ms, std::nullopt);
}

TEST(ReplaySummaries, ADirectReplayIsOnePassOverTheAgentsCaptures) {
  // Tokens and decode time are summed independently, even when one request has only one of them:
  // 30 + 50 tokens over 1000 + 1000 ms gives 40 per second.
  const std::vector<ReplayFigures> requests = {
      {.ttft_ms = 20, .decode_ms = 1000, .output_tokens = 30, .rss_growth_bytes = 10, .elapsed_ms = 100},
      {.output_tokens = 50, .rss_growth_bytes = 40, .elapsed_ms = 250},
      {.ttft_ms = 5, .decode_ms = 1000, .elapsed_ms = 50}};
  const comparison::DirectReplaySummary summary = summarize_direct_replay(requests);
  // The requests add up to a single pass, 100 + 250 + 50 = 400, so median, minimum and maximum are
  // equal and the count is 1. First-token times add up the same way, 20 + 5 = 25.
  EXPECT_EQ(summary.total, (comparison::MetricRange{400, 400, 400, 1}));
  EXPECT_EQ(summary.ttft, (comparison::MetricRange{25, 25, 25, 1}));
  EXPECT_EQ(summary.tokens_per_second, 40.0);
  // Growth is the largest single value, not the sum, which would be 50.
  EXPECT_EQ(summary.rss_growth_bytes, 40u);

  const comparison::DirectReplaySummary bare = summarize_direct_replay(std::vector<ReplayFigures>{{.elapsed_ms = 7}});
  EXPECT_EQ(bare.ttft, std::nullopt);
  EXPECT_EQ(bare.tokens_per_second, std::nullopt);
  EXPECT_EQ(bare.rss_growth_bytes, std::nullopt);
  // Adding two maximum values would wrap around in unsigned arithmetic; the sum has to stop at the
  // maximum instead.
  const std::vector<ReplayFigures> huge(2, ReplayFigures{.elapsed_ms = std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(summarize_direct_replay(huge).total.median, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace request_replay_test
}  // namespace wexo::benchmark
