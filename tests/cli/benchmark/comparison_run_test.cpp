// The comparison run: combination route checks, the direct replay phase (capability refusals,
// a request that times out, coverage), which combinations are measured, failed runs, the
// recommendation, redacted failure texts and an empty corpus. The Dashboard is never reached here.
#include "cli/benchmark/comparison_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/benchmark/combination_run.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"
#include "tests/cli/benchmark/replay_test_support.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::benchmark {
namespace comparison_run_test {

using namespace std::chrono_literals;
using cli::testing::agent_text;
using cli::testing::chat_capture;
using cli::testing::descriptor;
using cli::testing::FilledCorpus;
using cli::testing::ScriptedAnswer;
using cli::testing::ScriptedProvider;
using comparison::RunFailure;
using comparison::RunFailureReason;
using optimization::RecommendationKind;

constexpr std::string_view kNoAuthorization =
    "Comparison completed locally; Dashboard history upload was skipped because this Gateway has no active Dashboard "
    "authorization.";

std::shared_ptr<ScriptedProvider> provider(std::string key, std::vector<ScriptedAnswer> script = {ScriptedAnswer{}}) {
  return std::make_shared<ScriptedProvider>(std::move(key), std::move(script));
}

optimization::RouteRecommendation routed(gateway::RouteMap routes) {
  return optimization::RouteRecommendation{"combo", "Combo", "rule", std::move(routes),
                                           RecommendationKind::FastestLocal};
}

TEST(CombinationRoutes, EveryCaptureNeedsARouteToADeclaredLocalProviderThatSupportsIt) {
  cli::CorpusProviders providers;
  providers["llm"] = {.local = true, .local_capabilities = {"chat", "embedding"}};
  providers["llm"].replay_capabilities = {"chat", "embedding"};
  providers["remote"].replay_capabilities = {"chat"};
  providers["whisper"] = {.local = true, .local_capabilities = {"transcription"}};
  providers["whisper"].replay_capabilities = {"chat", "transcription"};
  providers["declared"] = {.local = true, .local_capabilities = {"chat"}};
  const std::vector<cli::AdmittedCapture> captures = {chat_capture(1)};
  const std::string a = agent_text(1);
  struct Case {
    gateway::RouteMap routes;
    std::optional<RunFailure> failure;
  };
  const Case cases[] = {
      {{{agent_text(2), "llm"}}, RunFailure{a + " has no route in Combo", RunFailureReason::Unavailable}},
      {{{a, "gone"}}, RunFailure{"configured provider gone is unavailable", RunFailureReason::Unavailable}},
      {{{a, "remote"}},
       RunFailure{"direct replay excluded provider remote: only explicit local llama and local-whisper providers are "
                  "replayed",
                  RunFailureReason::Unavailable}},
      {{{a, "whisper"}},
       RunFailure{"direct replay excluded provider whisper for chat: only declared local chat/embedding or local "
                  "transcription execution is replayed",
                  RunFailureReason::Unavailable}},
      {{{a, "declared"}}, RunFailure{"provider declared does not support chat", RunFailureReason::CapabilityMismatch}},
      {{{a, "llm"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_combination_routes(routed(c.routes), providers, captures), c.failure)
        << (c.failure ? c.failure->message : "passes");
  }
  EXPECT_EQ(check_combination_routes(routed({}), providers, {}), std::nullopt);
}

TEST(CombinationRoutes, AMissingRouteFailsTheRunBeforeAnyRequest) {
  wexo::testing::TestIo io;
  auto llm = provider("llm");
  cli::CorpusProviders providers;
  providers["llm"] = {.provider = llm, .local = true, .local_capabilities = {"chat"}};
  providers["llm"].replay_capabilities = {"chat"};
  const std::vector<cli::AdmittedCapture> captures = {chat_capture(1), chat_capture(2)};
  const ReplayEnvironment env{};
  const auto combination = routed({{agent_text(1), "llm"}});
  const ReplayMeasurement run = io.run(replay_combination_run(combination, providers, captures, env));
  ASSERT_NE(run.failure(), nullptr);
  EXPECT_EQ(run.failure()->message, agent_text(2) + " has no route in Combo");
  EXPECT_EQ(llm->call_count(), 0u);

  // With both routes the run sums its requests.
  const auto both = routed({{agent_text(1), "llm"}, {agent_text(2), "llm"}});
  const ReplayMeasurement measured = io.run(replay_combination_run(both, providers, captures, env));
  ASSERT_NE(measured.figures(), nullptr);
  EXPECT_EQ(llm->call_count(), 2u);
}

struct ComparisonRun : ::testing::Test {
  wexo::testing::TestIo io;
  async::ManualClock clock;

  Result<ComparisonRecord, std::string> run(const FilledCorpus& corpus) {
    return io.run(run_comparison({.corpus = corpus.handle.corpus,
                                  .control_client = corpus.handle.control_client,
                                  .clock = &clock,
                                  .resident_memory = {}}));
  }
};

protocol::AgentDescriptor llama(std::string key) {
  return descriptor(key, key, R"({"providerKey":")" + key + R"(","localProviderType":"llama"})");
}
// A local OpenAI-compatible server: no cold and warm verification.
protocol::AgentDescriptor local_model(std::string key) {
  return descriptor(key, key,
                    R"({"providerKey":")" + key +
                        R"(","localProviderType":"openai-compatible","executionLocation":"local"})");
}

TEST_F(ComparisonRun, AnEmptyCorpusReplaysNothing) {
  auto llm = provider("llm");
  const FilledCorpus corpus({llm}, {llama("llm")}, {});
  const auto record = run(corpus);
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->message,
            "Comparison completed locally; Dashboard history upload was skipped because no successful request corpus "
            "is available yet.");
  EXPECT_TRUE(record->evaluations.empty());
  EXPECT_TRUE(record->runs.empty());
  EXPECT_EQ(record->configured_models, std::vector<std::string>{"llm"});
  EXPECT_EQ(llm->call_count(), 0u);
  EXPECT_GE(record->completed_at_ms, record->started_at_ms);
  EXPECT_EQ(record->started_at_ms, static_cast<std::uint64_t>(async::ManualClock::default_start_wall_ms));
}

TEST_F(ComparisonRun, CandidatesLackingACaptureKindOrItsLocalExecutionAreRefusedWithoutAReplay) {
  // Call 1 is the direct replay, call 2 the first run, which loads the model; the repeats find it resident.
  const ScriptedAnswer cold{
      .events = {cli::testing::stage_completed(runtime::ProviderStage::load, 9, R"({"resident":false})")}};
  auto llm = provider("llm", {ScriptedAnswer{}, cold, ScriptedAnswer{}});
  auto whisper = provider("whisper");
  auto hybrid = provider("hybrid");
  const FilledCorpus corpus(
      {llm, whisper, hybrid},
      {llama("llm"), descriptor("w", "Whisper", R"({"providerKey":"whisper","localProviderType":"local-whisper"})"),
       descriptor("h", "Hybrid",
                  R"({"providerKey":"hybrid","localProviderType":"local-whisper","capabilities":["chat"]})")},
      {{.agent = 1}});
  const auto record = run(corpus);
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->configured_models, (std::vector<std::string>{"hybrid", "llm", "whisper"}));
  ASSERT_EQ(record->evaluations.size(), 3u);
  const std::string a = agent_text(1);
  EXPECT_EQ(record->evaluations[0],
            (comparison::CandidateEvaluation{a, "hybrid",
                                             RunFailure{"direct replay is disabled for the required chat capability",
                                                        RunFailureReason::Unavailable}}));
  EXPECT_TRUE(record->evaluations[1].passed());
  EXPECT_EQ(record->evaluations[2],
            (comparison::CandidateEvaluation{a, "whisper",
                                             RunFailure{"whisper does not support chat required by this route",
                                                        RunFailureReason::CapabilityMismatch}}));
  EXPECT_EQ(whisper->call_count(), 0u);
  EXPECT_EQ(hybrid->call_count(), 0u);
  EXPECT_EQ(record->coverage.tested_pairs, 3u);
  EXPECT_EQ(record->coverage.passing_pairs, 1u);

  // The one combination (llm for the agent; the live route is not a local candidate) measured
  // with a first run and three repeats.
  ASSERT_EQ(record->runs.size(), 1u);
  EXPECT_EQ(record->runs[0].combination.routes, (gateway::RouteMap{{a, "llm"}}));
  EXPECT_EQ(record->runs[0].error, std::nullopt);
  EXPECT_EQ(record->runs[0].repeat_total, (comparison::MetricRange{0, 0, 0, 3}));
  EXPECT_EQ(record->runs[0].first_run_cold, true);
  EXPECT_EQ(record->runs[0].repeat_runs_resident, true);
  EXPECT_EQ(llm->call_count(), 5u);
  EXPECT_EQ(record->recommendation, record->runs[0].combination.id);
  EXPECT_EQ(record->message, kNoAuthorization);
}

TEST_F(ComparisonRun, AGroupWhoseSecondRequestTimesOutFailsWithThatCapturesKind) {
  auto slow = provider("slow", {ScriptedAnswer{}, ScriptedAnswer{.hang = true}});
  cli::CorpusProvider candidate{.provider = slow, .local = true, .local_capabilities = {"chat"}};
  candidate.replay_capabilities = {"chat"};
  const std::vector<cli::AdmittedCapture> captures = {chat_capture(1, "live", 50ms), chat_capture(1, "live", 50ms),
                                                      chat_capture(1, "live", 50ms)};
  const std::vector<CaptureRef> group(captures.begin(), captures.end());
  const ReplayEnvironment env{.clock = &clock, .resident_memory = {}};
  const std::string a = agent_text(1);
  const std::string key = "slow";
  auto running = io.spawn(evaluate_candidate(a, key, candidate, group, env));
  const comparison::CandidateEvaluation evaluation = cli::testing::drive(clock, running);
  ASSERT_NE(evaluation.failure(), nullptr);
  EXPECT_EQ(*evaluation.failure(), (RunFailure{"chat: candidate replay timed out after 50ms including model load",
                                               RunFailureReason::Unavailable}));
  EXPECT_EQ(slow->call_count(), 2u);  // the third capture is skipped
}

TEST(ComparisonCoverage, AnUntestedPairFailsTheComparison) {
  const std::vector<std::string> models = {"a", "b"};
  const std::vector<comparison::OptimizationAgent> agents = {{"agent", "chat", "live"}};
  std::vector<comparison::CandidateEvaluation> evaluations = {
      {"agent", "a", RunFailure{"refused", RunFailureReason::Unavailable}}};
  EXPECT_EQ(complete_candidate_coverage(models, agents, evaluations).error(),
            "Optimization candidate coverage is incomplete");
  evaluations.push_back({"agent", "b", RunFailure{"refused", RunFailureReason::Unavailable}});
  const auto coverage = complete_candidate_coverage(models, agents, evaluations);
  ASSERT_TRUE(coverage.has_value());
  EXPECT_EQ(coverage->tested_pairs, 2u);
}

TEST(ComparisonCombinations, ACurrentCombinationIsMeasuredOnlyOnExplicitLocalProviders) {
  cli::CorpusProviders providers;
  providers["llm"].local = true;
  providers["remote"].local = false;
  const auto offer = [](std::string id, RecommendationKind kind, gateway::RouteMap routes) {
    return optimization::RouteRecommendation{id, id, "rule", std::move(routes), kind};
  };
  const std::vector<optimization::RouteRecommendation> offered = {
      offer("current", RecommendationKind::Current, {{"a", "remote"}, {"b", "llm"}}),
      offer("fastest", RecommendationKind::FastestLocal, {{"a", "llm"}, {"b", "llm"}}),
      offer("alternative", RecommendationKind::Alternative, {{"a", "remote"}})};
  const auto kept = combinations_to_measure(offered, providers);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "fastest");
  EXPECT_EQ(kept[1].id, "alternative");
  EXPECT_EQ(combinations_to_measure({offer("current", RecommendationKind::Current, {{"a", "llm"}})}, providers).size(),
            1u);
  EXPECT_EQ(combinations_to_measure({offer("current", RecommendationKind::Current, {{"a", "gone"}})}, providers).size(),
            0u);
}

TEST_F(ComparisonRun, ACurrentRouteToALocalCandidateIsMeasuredAndEqualMediansRecommendTheFirst) {
  auto first = provider("first");
  auto second = provider("second");
  const FilledCorpus corpus({first, second}, {local_model("first"), local_model("second")},
                            {{.agent = 1, .live_provider = "second"}, {.agent = 2, .live_provider = "second"}});
  const auto record = run(corpus);
  ASSERT_TRUE(record.has_value()) << record.error();
  ASSERT_GE(record->runs.size(), 2u);
  EXPECT_EQ(record->runs[0].combination.kind, RecommendationKind::Current);
  for (const auto& measured : record->runs) {
    EXPECT_EQ(measured.error, std::nullopt) << measured.combination.id;
    EXPECT_EQ(measured.repeat_total->median, 0u);
  }
  EXPECT_EQ(record->recommendation, record->runs[0].combination.id);
}

TEST(ComparisonRecommendation, TheSmallestPassingRepeatMedianWinsAndTheFirstOnATie) {
  const auto measured = [](std::string id, std::optional<std::uint64_t> median, bool failed = false) {
    comparison::CombinationMeasurement m;
    m.combination.id = std::move(id);
    if (median) m.repeat_total = comparison::MetricRange{*median, *median, *median, 3};
    if (failed) m.error = "failed";
    return m;
  };
  const std::vector<comparison::CombinationMeasurement> runs = {measured("slow", 200), measured("failed", 50, true),
                                                                measured("fast", 100), measured("tie", 100),
                                                                measured("unmeasured", std::nullopt)};
  EXPECT_EQ(recommended_combination(runs), "fast");
  EXPECT_EQ(recommended_combination(std::vector<comparison::CombinationMeasurement>{measured("x", 1, true)}),
            std::nullopt);
}

TEST_F(ComparisonRun, AFailedFirstRunIsOneFailedMeasurementWithoutRepeatsAndItsTextIsRedacted) {
  // Call 1 is the direct replay; call 2 the combination's first run.
  auto llm = provider(
      "llm", {ScriptedAnswer{}, ScriptedAnswer{.output = std::nullopt,
                                               .error = "upstream refused Authorization: Bearer sk-live-0123456789"}});
  const FilledCorpus corpus({llm}, {local_model("llm")}, {{.agent = 1}});
  const auto record = run(corpus);
  ASSERT_TRUE(record.has_value()) << record.error();
  ASSERT_EQ(record->runs.size(), 1u);
  EXPECT_EQ(record->runs[0].error, std::string(telemetry::REDACTED_PROVIDER_ERROR));
  EXPECT_EQ(record->runs[0].first_total_ms, std::nullopt);
  EXPECT_EQ(record->runs[0].repeat_total, std::nullopt);
  EXPECT_EQ(llm->call_count(), 2u);
  EXPECT_EQ(record->recommendation, std::nullopt);
  EXPECT_EQ(record->message, kNoAuthorization);

  // A failed direct replay is redacted the same way.
  auto leaky = provider("llm", {ScriptedAnswer{.output = std::nullopt, .error = "password=hunter2 rejected"}});
  const FilledCorpus refused({leaky}, {local_model("llm")}, {{.agent = 1}});
  const auto evaluated = run(refused);
  ASSERT_TRUE(evaluated.has_value());
  ASSERT_EQ(evaluated->evaluations.size(), 1u);
  ASSERT_NE(evaluated->evaluations[0].failure(), nullptr);
  EXPECT_EQ(evaluated->evaluations[0].failure()->message, std::string(telemetry::REDACTED_PROVIDER_ERROR));
  EXPECT_TRUE(evaluated->runs.empty());
  EXPECT_EQ(evaluated->message,
            "Comparison completed locally; Dashboard history upload was skipped because no route combination was "
            "measured.");
}

}  // namespace comparison_run_test
}  // namespace wexo::benchmark
