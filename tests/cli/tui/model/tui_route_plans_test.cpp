// Route plans in the terminal UI model: comparison reports turned into rows, and measured
// combinations activated and undone against a real capture corpus and route overrides.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/benchmark/comparison_record.hpp"
#include "cli/monitor/capture_corpus.hpp"
#include "cli/tui/model/tui_model.hpp"
#include "tests/cli/monitor/capture_test_support.hpp"

namespace wexo::tui {
namespace tui_route_plans_test {

using namespace cli::testing;

// Expected in place of an error text that carries a credential. The report test meets it twice:
// once for an excluded candidate and once for a failed run.
constexpr const char* kRedacted = "Provider failed; sensitive details were redacted";

// Builds one measured run. The id also serves as the label and, behind "rule of ", as the rule
// text, so a test can predict every string of the resulting row from the id alone. An absent error
// means the run succeeded.
comparison::CombinationMeasurement run_of(std::string id, gateway::RouteMap routes,
                                          std::optional<std::string> error = std::nullopt) {
  comparison::CombinationMeasurement run;
  // The id is copied into each place rather than moved, because it is used three times in this one
  // initializer. Each run gets FastestLocal, which the rows later show as rule_kind 1.
  run.combination = optimization::RouteRecommendation{id, id, "rule of " + id, std::move(routes),
                                                      optimization::RecommendationKind::FastestLocal};
  run.error = std::move(error);
  return run;
}

// An evaluation holding the failure alternative. These become rows in excluded_candidates, while
// the summary alternative built by passed() does not.
comparison::CandidateEvaluation excluded(std::string agent, std::string candidate, std::string message,
                                         comparison::RunFailureReason reason) {
  return comparison::CandidateEvaluation{std::move(agent), std::move(candidate),
                                         comparison::RunFailure{std::move(message), reason}};
}

comparison::CandidateEvaluation passed(std::string agent, std::string candidate) {
  return comparison::CandidateEvaluation{std::move(agent), std::move(candidate), comparison::DirectReplaySummary{}};
}

// --- Reports ---

TEST(TuiComparisonReport, RowsExclusionsSummaryAndStatus) {
  // The header starts with values that differ from the report's, so the later expectations hold
  // only if apply_comparison_report overwrites them.
  TuiModel model;
  model.project_label = "before";
  model.deployment_label = "before";
  model.resident_model_count = 5;
  benchmark::ComparisonRecord report;
  report.id = agent(9);
  report.started_at_ms = 10;
  report.completed_at_ms = 20;
  report.monotonic_duration_ms = 7;
  report.corpus_agents = 2;
  // The six coverage counts all differ, so a summary field filled from the wrong count fails its
  // expectation below.
  report.coverage.configured_models = 3;
  report.coverage.tested_models = 2;
  report.coverage.passed_models = 1;
  report.coverage.configured_pairs = 6;
  report.coverage.tested_pairs = 5;
  report.coverage.passing_pairs = 4;
  report.backend = "llama.cpp";
  report.project_slug = "shop";
  report.deployment = "production";
  report.resident_model_count = 2;
  // Only route "a" has a label and a detail. Route "b" exercises the fallbacks: its key stands in
  // for the label and "unknown" for the detail.
  report.route_labels = {{"a", "Agent A"}};
  report.route_details = {{"a", "chat"}};
  // Two failures around one success. The success leaves no excluded row, so "tiny" moves up to
  // index 1, and its error text is one that must be redacted.
  report.evaluations = {excluded("a", "small", "context too long", comparison::RunFailureReason::ContractFailure),
                        passed("a", "big"),
                        excluded("b", "tiny", "api_key=sk-123 rejected", comparison::RunFailureReason::LoadFailure)};
  // A capture note becomes an excluded row too, placed after those from the evaluations. It brings
  // its own detail, so this row for "b" shows "embedding" where the evaluation row for "b" shows
  // "unknown".
  report.notes = {cli::CaptureNote{"b", "embedding", "remote", "capture dropped"}};
  comparison::CombinationMeasurement first = run_of("current", {{"a", "big"}, {"b", "tiny"}});
  first.first_total_ms = 1500;
  // The range is given as median, minimum, maximum and sample count, in milliseconds: 1200 becomes
  // the row's repeat_median of 1 s and 200,000,000 ns, and 2300 its maximum of 2 s and 300,000,000
  // ns.
  first.repeat_total = comparison::MetricRange{1200, 1100, 2300, 3};
  first.repeat_ttft = comparison::MetricRange{40, 30, 50, 3};
  first.tokens_per_second = 12.5;
  first.peak_rss_bytes = 4096;
  first.first_run_cold = true;
  // The second run has no measurements and the third has failed. Both still become rows, so the
  // table keeps the report's order and its indexes.
  report.runs = {first, run_of("fastest", {{"a", "small"}}), run_of("shared", {{"a", "big"}}, "Bearer abc leaked")};
  // Names the run at index 1, which is why optimize_selection is expected to be 1.
  report.recommendation = "fastest";
  // One fallback without capabilities and models, one with two of each. The initializer puts
  // capabilities before models, but the summary line prints the models first.
  report.remote_fallbacks = {benchmark::RemoteFallback{"cloud", "Cloud", {}, {}},
                             benchmark::RemoteFallback{"gpt", "GPT", {"chat", "embedding"}, {"m1", "m2"}}};
  report.message = "Saved comparison x to Dashboard history";
  // Lies past the three rows the report produces, so it must be clamped to the last index, 2.
  model.exclusion_selection = 5;
  model.apply_comparison_report(report);

  EXPECT_EQ(model.project_label, "shop");
  EXPECT_EQ(model.deployment_label, "production");
  EXPECT_EQ(model.resident_model_count, 2u);
  // The count covers every run, including the failed one, and the report's message is joined on
  // after a separator.
  EXPECT_EQ(model.status_line, "Measured 3 real route combination(s) · Saved comparison x to Dashboard history");
  EXPECT_EQ(model.optimize_selection, 1u);

  ASSERT_EQ(model.excluded_candidates.size(), 3u);
  EXPECT_EQ(model.excluded_total, 3u);
  EXPECT_EQ(model.exclusion_selection, 2u);
  const ExcludedCandidate& small = model.excluded_candidates[0];
  EXPECT_EQ(small.route_label, "Agent A");
  EXPECT_EQ(small.route_detail, "chat");
  EXPECT_EQ(small.candidate, "small");
  EXPECT_EQ(small.reason, "response contract failure");
  EXPECT_EQ(small.error, "context too long");
  const ExcludedCandidate& tiny = model.excluded_candidates[1];
  EXPECT_EQ(tiny.route_label, "b");
  EXPECT_EQ(tiny.route_detail, "unknown");
  EXPECT_EQ(tiny.reason, "model load failure");
  EXPECT_EQ(tiny.error, kRedacted);
  const ExcludedCandidate& dropped = model.excluded_candidates[2];
  EXPECT_EQ(dropped.route_label, "b");
  EXPECT_EQ(dropped.route_detail, "embedding");
  EXPECT_EQ(dropped.candidate, "remote");
  EXPECT_EQ(dropped.reason, "capture unavailable");
  EXPECT_EQ(dropped.error, "capture dropped");

  ASSERT_EQ(model.measured_combinations.size(), 3u);
  const MeasuredCombination& row = model.measured_combinations[0];
  EXPECT_EQ(row.combination_id, "current");
  EXPECT_EQ(row.label, "current");
  // Outcome 1 marks a run without an error. The failed run further down gets 2.
  EXPECT_EQ(row.outcome, 1);
  EXPECT_EQ(row.outcome_text, "rule of current");
  // A duration is compared as whole seconds plus nanoseconds: 1500 ms is 1 s and 500,000,000 ns.
  EXPECT_EQ(row.first_total, (cli::MonitorDuration{1, 500'000'000}));
  EXPECT_EQ(row.repeat_median, (cli::MonitorDuration{1, 200'000'000}));
  EXPECT_EQ(row.repeat_total.minimum, (cli::MonitorDuration{1, 100'000'000}));
  EXPECT_EQ(row.repeat_total.maximum, (cli::MonitorDuration{2, 300'000'000}));
  EXPECT_EQ(row.repeat_total.samples, 3u);
  EXPECT_EQ(row.ttft_median, cli::MonitorDuration::from_millis(40));
  EXPECT_EQ(row.tokens_per_second, 12.5);
  EXPECT_EQ(row.peak_rss_bytes, 4096u);
  EXPECT_EQ(row.first_run_cold, true);
  EXPECT_FALSE(row.repeat_runs_resident);
  // Holds no entry for "b", although this run routes it, because the report gave "b" no label.
  EXPECT_EQ(row.route_labels, (std::map<std::string, std::string>{{"a", "Agent A"}}));
  EXPECT_EQ(row.combination.routes, (gateway::RouteMap{{"a", "big"}, {"b", "tiny"}}));
  EXPECT_EQ(row.combination.rule_kind, 1);
  // Absent measurements stay absent instead of turning into a zero duration, and the missing
  // repeat range shows as zero samples.
  EXPECT_FALSE(model.measured_combinations[1].first_total);
  EXPECT_EQ(model.measured_combinations[1].repeat_total.samples, 0u);
  // A failed run whose error names a credential: the rule and the redaction text only.
  EXPECT_EQ(model.measured_combinations[2].outcome, 2);
  EXPECT_EQ(model.measured_combinations[2].outcome_text, std::string("rule of shared · ") + kRedacted);

  ASSERT_TRUE(model.comparison_summary);
  const ComparisonSummary& summary = *model.comparison_summary;
  EXPECT_EQ(summary.remote_fallback_lines,
            (std::vector<std::string>{"Cloud (cloud) · models not reported · capabilities not reported",
                                      "GPT (gpt) · m1, m2 · chat+embedding"}));
  EXPECT_EQ(summary.recommended_combination_id, "fastest");
  EXPECT_EQ(summary.backend, "llama.cpp");
  EXPECT_EQ(summary.comparison_id, agent(9));
  EXPECT_EQ(summary.started_at_ms, 10u);
  EXPECT_EQ(summary.completed_at_ms, 20u);
  EXPECT_EQ(summary.monotonic_duration_ms, 7u);
  EXPECT_EQ(summary.corpus_agents, 2u);
  EXPECT_EQ(summary.configured_models, 3u);
  EXPECT_EQ(summary.tested_models, 2u);
  EXPECT_EQ(summary.passed_models, 1u);
  EXPECT_EQ(summary.candidate_pairs, 6u);
  EXPECT_EQ(summary.tested_pairs, 5u);
  EXPECT_EQ(summary.passed_pairs, 4u);
  // The report sets nothing for these two flags or for the architecture, so the model supplies
  // them itself. For the architecture, only its presence is checked.
  EXPECT_TRUE(summary.not_exhaustive);
  EXPECT_TRUE(summary.sequential_replay);
  EXPECT_FALSE(summary.architecture.empty());
}

// Covers how the two selections settle when a new report replaces the rows: the optimization
// selection follows the recommendation, while the exclusion selection is kept and limited to the
// rows that exist.
TEST(TuiComparisonReport, SelectionsAndLabelsAtTheirEdges) {
  struct Case {
    const char* name;
    std::optional<std::string> recommendation;
    std::uint64_t exclusion_selection;
    std::size_t excluded_rows;
    std::uint64_t expected_optimize;
    std::uint64_t expected_exclusion;
  };
  // An id that matches no run selects row 0, as does a missing recommendation. An exclusion
  // selection of 5 becomes 1 with two rows and 0 with none, and one already in range stays put.
  const Case cases[] = {
      {"recommended id naming no row", "missing", 5, 2, 0, 1},
      {"no recommendation, no exclusions", std::nullopt, 5, 0, 0, 0},
      {"the last row recommended", "r2", 0, 2, 2, 0},
  };
  for (const Case& c : cases) {
    TuiModel model;
    // A stale selection from an earlier report. The first two cases must bring it back to 0 rather
    // than leave it at 2.
    model.optimize_selection = 2;
    model.exclusion_selection = c.exclusion_selection;
    benchmark::ComparisonRecord report;
    report.runs = {run_of("r0", {{"a", "x"}}), run_of("r1", {{"a", "y"}}), run_of("r2", {{"b", "z"}})};
    report.recommendation = c.recommendation;
    for (std::size_t i = 0; i < c.excluded_rows; ++i) {
      report.evaluations.push_back(
          excluded("a", "m" + std::to_string(i), "no", comparison::RunFailureReason::Unavailable));
    }
    model.apply_comparison_report(report);
    EXPECT_EQ(model.optimize_selection, c.expected_optimize) << c.name;
    EXPECT_EQ(model.exclusion_selection, c.expected_exclusion) << c.name;
    EXPECT_EQ(model.excluded_total, c.excluded_rows) << c.name;
    // No label map: rows are labelled by their route key and carry no route labels.
    for (const ExcludedCandidate& row : model.excluded_candidates) {
      EXPECT_EQ(row.route_label, "a") << c.name;
      EXPECT_EQ(row.reason, "unavailable or replay-unsafe") << c.name;
    }
    for (const MeasuredCombination& row : model.measured_combinations) EXPECT_TRUE(row.route_labels.empty()) << c.name;
  }
}

// An absent project, deployment or resident count must not erase what the header already shows. A
// summary is still created, so its presence does not prove that anything was measured.
TEST(TuiComparisonReport, EmptyReportAndAbsentFieldsKeepTheHeader) {
  TuiModel model;
  model.project_label = "kept";
  model.deployment_label = "prod";
  model.resident_model_count = 4;
  model.apply_comparison_report(benchmark::ComparisonRecord{});
  // Without a message the status ends after the count, with no trailing separator.
  EXPECT_EQ(model.status_line, "Measured 0 real route combination(s)");
  EXPECT_EQ(model.project_label, "kept");
  EXPECT_EQ(model.deployment_label, "prod");
  EXPECT_EQ(model.resident_model_count, 4u);
  EXPECT_TRUE(model.measured_combinations.empty());
  EXPECT_EQ(model.optimize_selection, 0u);
  ASSERT_TRUE(model.comparison_summary);
  EXPECT_TRUE(model.comparison_summary->remote_fallback_lines.empty());
}

// --- Activation and restore ---

// Agent 1 captured for chat; two local providers serve chat.
struct TuiRoutePlans : ::testing::Test {
  // Must be declared before the handle, whose initializer passes it to the corpus, since members
  // are initialized in declaration order. The tests keep this pointer to read the live routes
  // directly instead of trusting the model's copy.
  std::shared_ptr<gateway::RouteOverrides> overrides = std::make_shared<gateway::RouteOverrides>();
  cli::OptimizationHandle handle = cli::CaptureCorpus::create(overrides);
  const std::string a = agent_text(1);
  TuiModel model;

  void SetUp() override {
    // The provider keys here match the providerKey values in the descriptors below, and the runs
    // name the same keys as their route targets.
    const std::vector<gateway::AgentGatewayProviderRef> providers = {std::make_shared<FakeProvider>("llm"),
                                                                     std::make_shared<FakeProvider>("llm2")};
    const std::vector<protocol::AgentDescriptor> descriptors = {
        descriptor("d1", "LLM", R"({"providerKey":"llm","localProviderType":"llama"})"),
        descriptor("d2", "LLM 2", R"({"providerKey":"llm2","localProviderType":"llama"})")};
    // The capture calls below must carry the generation that reset returns. A failed assertion in
    // SetUp keeps the test body from running on a half-built corpus.
    const std::uint64_t generation = handle.corpus->reset(*overrides, providers, descriptors, false);
    ASSERT_EQ(handle.corpus->admit_completed(begin(generation, 1, 1)), cli::CaptureAdmission::Applied);
    ASSERT_EQ(handle.corpus->admit_completed(complete(generation, 1)), cli::CaptureAdmission::Applied);

    benchmark::ComparisonRecord report;
    // The tests address these rows by index: 0 and 1 can be activated, 2 failed, 3 names a
    // provider that was never registered, and 4 has no routes. Reordering them breaks the refusal
    // cases.
    report.runs = {run_of("current", {{a, "llm"}}), run_of("fastest", {{a, "llm2"}}),
                   run_of("broken", {{a, "llm"}}, "timed out"), run_of("gone", {{a, "nowhere"}}), run_of("empty", {})};
    model.apply_comparison_report(report);
    // Loads the route state that holds before any activation, which the first test checks as its
    // starting point.
    model.refresh_route_plan(&handle);
  }
  // Sets the index without a bounds check, so a test can also point past the last row.
  void select(std::uint64_t row) { model.optimize_selection = row; }
};

// Follows one plan through activation and undo. The generation only moves forward: activating
// gives 1 and undoing gives 2, not a return to the earlier number.
TEST_F(TuiRoutePlans, ActivateThenUndoTwice) {
  EXPECT_FALSE(model.route_generation);
  EXPECT_FALSE(model.route_override_active);

  // With nothing activated yet, an undo only reports that there is no earlier plan.
  model.restore_previous_plan(&handle);
  EXPECT_EQ(model.status_line, "There is no earlier route plan to restore");

  select(0);
  model.activate_selected_plan(&handle);
  EXPECT_EQ(model.status_line, "Activated current for new invocations (generation 1)");
  EXPECT_TRUE(model.route_override_active);
  EXPECT_EQ(model.route_generation, 1u);
  EXPECT_EQ(model.active_route_count, 1u);
  // Looks at the shared overrides, so the activation is known to reach the object that holds the
  // routes and not just the status text.
  EXPECT_EQ(overrides->provider_for(a), "llm");

  model.restore_previous_plan(&handle);
  EXPECT_EQ(model.status_line, "Restored the previous routes (generation 2)");
  EXPECT_FALSE(model.route_override_active);
  EXPECT_EQ(model.route_generation, 2u);
  EXPECT_EQ(model.active_route_count, 0u);

  // The first undo used up the earlier plan and left nothing new to undo, so this one is refused
  // and the generation stays at 2.
  model.restore_previous_plan(&handle);
  EXPECT_EQ(model.status_line, "There is no earlier route plan to restore");
  EXPECT_EQ(model.route_generation, 2u);
}

// Here the plan being restored is itself an override. The route goes from llm to llm2 and back to
// llm, the generation runs 1, 2, 3, and the override stays active after the undo.
TEST_F(TuiRoutePlans, TwoActivationsThenUndoPutTheFirstBack) {
  select(0);
  model.activate_selected_plan(&handle);
  select(1);
  model.activate_selected_plan(&handle);
  EXPECT_EQ(model.status_line, "Activated fastest for new invocations (generation 2)");
  EXPECT_EQ(overrides->provider_for(a), "llm2");
  model.restore_previous_plan(&handle);
  EXPECT_EQ(model.status_line, "Restored the previous routes (generation 3)");
  EXPECT_EQ(overrides->provider_for(a), "llm");
  EXPECT_EQ(model.route_generation, 3u);
  EXPECT_TRUE(model.route_override_active);
}

TEST_F(TuiRoutePlans, RefusalsLeaveThePlanAsItWas) {
  // A live plan comes first, so each refusal has something it could wrongly replace.
  select(0);
  model.activate_selected_plan(&handle);
  ASSERT_EQ(model.route_generation, 1u);
  struct Case {
    std::uint64_t row;
    const char* status;
  };
  // Rows 2 to 4 exist but cannot be used. Row 5 is one past the last of the five rows and gets the
  // same answer as a model without any rows.
  const Case cases[] = {
      {2, "A failed route combination cannot be activated"},
      {3, "configured provider nowhere is unavailable"},
      {4, "route combination must contain at least one route"},
      {5, "Run a successful comparison before activating a plan"},
  };
  for (const Case& c : cases) {
    select(c.row);
    model.activate_selected_plan(&handle);
    EXPECT_EQ(model.status_line, c.status);
    EXPECT_EQ(model.route_generation, 1u) << c.status;
    // Checked on the overrides as well as on the model: a refused activation must neither use up a
    // generation nor change the route.
    EXPECT_EQ(overrides->snapshot().generation, 1u) << c.status;
    EXPECT_EQ(overrides->provider_for(a), "llm") << c.status;
  }
}

TEST_F(TuiRoutePlans, WithoutAnAgentGatewayOrRows) {
  // A null handle stands for running without the gateway. It is answered with a status, even
  // though row 0 is selected and could otherwise be activated.
  model.activate_selected_plan(nullptr);
  EXPECT_EQ(model.status_line, "Optimization is unavailable without the Agent Gateway");
  // Both calls give the same text, so the status is emptied in between to prove that the second
  // call sets it again.
  model.status_line.reset();
  model.restore_previous_plan(nullptr);
  EXPECT_EQ(model.status_line, "Optimization is unavailable without the Agent Gateway");

  // Changes the routes behind the model's back. The model learns of this only through
  // refresh_route_plan.
  ASSERT_TRUE(overrides->replace_active({{a, "llm"}}));
  model.refresh_route_plan(&handle);
  EXPECT_TRUE(model.route_override_active);
  // Refreshing without a handle clears the shown plan, although the override set above has not
  // been removed.
  model.refresh_route_plan(nullptr);
  EXPECT_FALSE(model.route_override_active);
  EXPECT_FALSE(model.route_generation);
  EXPECT_EQ(model.active_route_count, 0u);

  // A valid handle but no measured rows: the selection points at nothing and the activation is
  // refused.
  TuiModel fresh;
  fresh.activate_selected_plan(&handle);
  EXPECT_EQ(fresh.status_line, "Run a successful comparison before activating a plan");
}

}  // namespace tui_route_plans_test
}  // namespace wexo::tui
