// The comparison record's pure steps: bounded display texts, agent labels and the route tables,
// the backend label, capture groups, the primary deployment and the upload built from the record.
#include "cli/benchmark/comparison_upload.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cli/benchmark/agent_labels.hpp"
#include "cli/benchmark/bounded_text.hpp"
#include "cli/benchmark/capture_groups.hpp"
#include "cli/benchmark/primary_deployment.hpp"
#include "common/json/reader.hpp"
#include "common/text/unicode.hpp"
#include "gateway/comparison/comparison_validation.hpp"

namespace wexo::benchmark {
namespace comparison_upload_test {

cli::AdmittedCapture capture(std::string agent, std::string_view attributes, std::string name = "agent name",
                             std::string capability = "chat", std::string provider = "live",
                             std::uint64_t sequence = 1) {
  cli::AdmittedCapture c;
  c.route_agent_id = std::move(agent);
  c.extra = std::move(name);
  c.detail = std::move(provider);
  c.capability = std::move(capability);
  c.attributes = std::make_shared<const Json>(json::read_json(attributes).value());
  c.request = std::make_shared<const Json>(Json::object());
  c.response = std::make_shared<const Json>(Json::object());
  c.sequence = sequence;
  return c;
}

TEST(BoundedText, CollapsesTrimsAndCutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::optional<std::string> collapsed;
  };
  const std::string e_acute = "\xc3\xa9";  // 2 bytes
  const Case cases[] = {
      {"  Support\n\t  bot ", 128, "Support bot"},
      {"a\x01\x7f"
       "b",
       128, "a b"},
      {"a\xc2\x85\xe2\x80\x83"
       "b",
       128, "a b"},  // U+0085 and an em space
      {" \n\t ", 128, std::nullopt},
      {"", 10, std::nullopt},
      {"abc def", 4, "abc"},  // the space would be pending with "d"
      {"abc def", 5, "abc d"},
      {"ab" + e_acute + "c", 3, "ab"},
      {"ab" + e_acute + "c", 4, "ab" + e_acute},
      {"ab\xff", 10, "ab\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(collapse_whitespace_bounded(c.text, c.limit), c.collapsed) << c.text;
}

TEST(AgentLabels, LabelsComeFromTheFirstStringAttributeThenTheAgentNameThenTheKey) {
  struct Case {
    std::string attributes;
    std::string name;
    std::string label;
  };
  const Case cases[] = {
      {R"({"agentName":" Support\nbot ","profileName":"P"})", "n", "Support bot"},
      {R"({"agentName":5,"profileName":"Profile","profileSlug":"slug"})", "n", "Profile"},
      {R"({"profileSlug":"slug"})", "n", "slug"},
      {R"({"agentName":"  ","profileName":"Profile"})", "Named", "Named"},
      {R"({"agentName":"Bearer abc"})", "Named", "Named"},
      {R"({"agentName":"  "})", " ", "Agent 01234567"},
      {"{}", "password=hunter2", "Agent 01234567"},
      {R"({"agentName":")" + std::string(100, 'x') + R"("})", "n", std::string(88, 'x')},
  };
  for (const Case& c : cases) {
    const std::vector<cli::AdmittedCapture> captures = {capture("0123456789abcdef", c.attributes, c.name)};
    EXPECT_EQ(build_agent_labels(captures).at("0123456789abcdef").label, c.label) << c.attributes;
  }

  const std::vector<cli::AdmittedCapture> captures = {capture("b", R"({"agentName":"First"})", "n", "embedding"),
                                                      capture("a", "{}", "A", " \n"),
                                                      capture("b", R"({"agentName":"Second"})", "n", "chat")};
  const AgentLabels labels = build_agent_labels(captures);
  EXPECT_EQ(labels, (AgentLabels{{"a", {"A", {"unknown"}}}, {"b", {"First", {"chat", "embedding"}}}}));
  EXPECT_EQ(agent_detail_table(labels),
            (std::map<std::string, std::string>{{"a", "unknown"}, {"b", "chat + embedding"}}));
}

TEST(AgentLabels, DisplayLabelsJoinTheModelsOfTheServingProviders) {
  EXPECT_EQ(agent_display_label("Support bot", {"qwen", "llama"}), "Support bot \u00b7 llama + qwen");
  EXPECT_EQ(agent_display_label("Support bot", {}), "Support bot \u00b7");
  const std::string long_label(127, 'x');
  EXPECT_EQ(agent_display_label(long_label, {"m"}), long_label);

  cli::CorpusProviders providers;
  providers["p1"].models = {"qwen"};
  providers["p2"].models = {"llama", "qwen"};
  providers["p3"].models = {"other"};
  const std::vector<cli::AdmittedCapture> captures = {capture("a", R"({"agentName":"Support bot"})", "n", "chat", "p1"),
                                                      capture("a", "{}", "n", "chat", "p2"),
                                                      capture("b", R"({"agentName":"Lone"})", "n", "chat", "gone")};
  EXPECT_EQ(agent_display_table(build_agent_labels(captures), captures, providers),
            (std::map<std::string, std::string>{{"a", "Support bot \u00b7 llama + qwen"}, {"b", "Lone \u00b7"}}));
}

TEST(AgentLabels, BackendLabelNamesTheLocalCandidatesTypes) {
  const auto providers = [](std::vector<std::tuple<std::string, std::optional<std::string>, bool>> entries) {
    cli::CorpusProviders map;
    for (auto& [key, type, local] : entries) {
      map[key].provider_type = type;
      map[key].local = local;
    }
    return map;
  };
  EXPECT_EQ(join_backend_label(providers({{"w", "local-whisper", true}, {"l", "llama", true}, {"l2", "llama", true}})),
            "llama.cpp + whisper.cpp");
  EXPECT_EQ(
      join_backend_label(providers(
          {{"o", "openai-compatible", true}, {"x", "vllm", true}, {"r", "llama", false}, {"u", std::nullopt, true}})),
      "local OpenAI-compatible + vllm");
  EXPECT_EQ(join_backend_label(providers({{"r", "llama", false}})), std::nullopt);
}

TEST(CaptureGroups, AgentsInKeyOrderWithTheProviderOfTheirLatestCapture) {
  const std::vector<cli::AdmittedCapture> captures = {
      capture("b", "{}", "n", "embedding", "old", 5), capture("a", "{}", "n", "chat", "pa", 2),
      capture("b", "{}", "n", "chat", "new", 7), capture("b", "{}", "n", "chat", "tie", 7)};
  const CaptureGroups groups = group_captures_by_agent(captures);
  ASSERT_EQ(groups.at("b").size(), 3u);
  EXPECT_EQ(groups.at("b")[1].get().detail, "new");
  EXPECT_EQ(optimization_agents(groups),
            (std::vector<comparison::OptimizationAgent>{{"a", "chat", "pa"}, {"b", "chat + embedding", "tie"}}));
}

TEST(PrimaryDeployment, ExactlyOnePrimaryDeploymentMustHoldEveryBinding) {
  const Uuid one = Uuid::new_v4(), two = Uuid::new_v4(), three = Uuid::new_v4();
  const auto deployment = [](std::string slug, bool primary, std::vector<Uuid> bindings) {
    control::RuntimeDeploymentConfiguration d;
    d.deployment_id = Uuid::new_v4();
    d.project_slug = slug;
    d.project_name = slug + " name";
    d.deployment = slug + " deployment";
    d.is_primary = primary;
    d.binding_ids = std::move(bindings);
    return d;
  };
  const std::vector<Uuid> wanted = {one, two};
  const std::vector<control::RuntimeDeploymentConfiguration> deployments = {
      deployment("staging", false, {one, two}), deployment("partial", true, {one, three}),
      deployment("main", true, {three, two, one})};
  const auto match = find_primary_deployment(deployments, wanted);
  ASSERT_TRUE(match);
  EXPECT_EQ(*match, (PrimaryDeployment{"main", "main name", deployments[2].deployment_id, "main deployment"}));

  auto twice = deployments;
  twice.push_back(deployment("other", true, {one, two}));
  EXPECT_EQ(find_primary_deployment(twice, wanted), std::nullopt);
  EXPECT_EQ(find_primary_deployment(std::span(deployments).first(2), wanted), std::nullopt);
}

comparison::CombinationMeasurement measured(std::string id, gateway::RouteMap routes,
                                            std::optional<std::string> error = std::nullopt) {
  comparison::CombinationMeasurement run;
  run.combination =
      optimization::RouteRecommendation{id, id, "Fastest passing configured candidate for every agent",
                                        std::move(routes), optimization::RecommendationKind::FastestLocal};
  if (error) {
    run.error = std::move(error);
  } else {
    run.first_total_ms = 900;
    run.repeat_total = comparison::MetricRange{300, 200, 400, 3};
    run.tokens_per_second = 12.5;
    run.first_run_cold = true;
    run.repeat_runs_resident = true;
  }
  return run;
}

struct Upload : ::testing::Test {
  const std::string a = "00000000-0000-4000-8000-00000000000a";
  const std::string b = "00000000-0000-4000-8000-00000000000b";
  ComparisonRecord record;

  void SetUp() override {
    record.id = Uuid::new_v4();
    record.started_at_ms = 1'000;
    record.completed_at_ms = 61'000;
    record.monotonic_duration_ms = 60'000;
    record.corpus_agents = 2;
    record.coverage.configured_models = 2;
    record.coverage.tested_models = 2;
    record.coverage.passed_models = 1;
    record.backend = "llama.cpp";
    record.route_labels = {{a, "Support bot \u00b7 qwen"}, {b, "Agent 00000000 \u00b7"}};
    record.runs = {measured("fastest-local", {{a, "qwen"}, {b, "qwen"}}),
                   measured("alternative-1", {{a, "llama"}, {b, "qwen"}}, "chat: Authorization: Bearer sk-live")};
    record.recommendation = "fastest-local";
  }
};

TEST_F(Upload, BuildsAValidRecordWithFreshRunIdsAndRedactedErrors) {
  record.runs[0].combination.label = " \n ";
  record.runs[0].combination.rule = "";
  std::string rule;
  while (rule.size() < 600) rule += "r\xc3\xa9 ";  // 4 bytes, a 2-byte character inside
  record.runs[1].combination.rule = rule;

  auto built = build_comparison_upload(record, Uuid::new_v4());
  ASSERT_TRUE(built) << built.error();
  const comparison::RuntimeComparisonUpload& upload = *built;
  EXPECT_EQ(comparison::validate_comparison_record(upload).has_value(), true);
  EXPECT_EQ(upload.id, record.id);
  EXPECT_EQ(upload.status, comparison::RuntimeComparisonStatus::completed);
  EXPECT_EQ(upload.device, (comparison::RuntimeComparisonDevice{"x86_64", "llama.cpp", "linux"}));
  EXPECT_EQ(upload.recommendation, "fastest-local");
  EXPECT_TRUE(upload.not_exhaustive && upload.sequential_replay);
  EXPECT_EQ(upload.passed_models, 1u);
  EXPECT_EQ(upload.completed_at_ms, 61'000u);
  ASSERT_EQ(upload.runs.size(), 2u);
  EXPECT_NE(upload.runs[0].id, upload.runs[1].id);

  const comparison::RuntimeComparisonRunUpload& passed = upload.runs[0];
  EXPECT_EQ(passed.label, "measured combination");
  EXPECT_EQ(passed.rule, "generated from passing local candidates");
  EXPECT_EQ(passed.outcome, comparison::RuntimeComparisonRunOutcome::passed);
  EXPECT_EQ(passed.route_labels, record.route_labels);
  EXPECT_EQ(passed.repeat_total, record.runs[0].repeat_total);
  EXPECT_EQ(passed.first_run_cold, true);
  EXPECT_EQ(passed.error, std::nullopt);

  const comparison::RuntimeComparisonRunUpload& failed = upload.runs[1];
  EXPECT_EQ(failed.outcome, comparison::RuntimeComparisonRunOutcome::failed);
  EXPECT_EQ(failed.error, "Provider failed; sensitive details were redacted");
  EXPECT_EQ(failed.label, "alternative-1");
  EXPECT_LE(failed.rule.size(), 512u);
  EXPECT_GE(failed.rule.size(), 509u);
  EXPECT_TRUE(is_valid_utf8(failed.rule));
  EXPECT_EQ(failed.rule, rule.substr(0, failed.rule.size()));

  // The same record built again draws new run ids.
  EXPECT_NE(build_comparison_upload(record, Uuid::new_v4())->runs[0].id, passed.id);
}

TEST_F(Upload, AnUnlabelledRouteOrAnOversizedCountStopsTheBuild) {
  record.runs = {measured("r1", {{a, "p"}}), measured("r2", {{a, "p"}, {b, "p"}}),
                 measured("r3", {{a, "p"}, {"unlabelled", "p"}}), measured("r4", {{a, "p"}}), measured("r5", {})};
  auto refused = build_comparison_upload(record, Uuid::new_v4());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "route unlabelled has no display label");
  EXPECT_EQ(
      comparison_skip_message(refused.error()),
      "Comparison completed locally; Dashboard history upload was skipped: route unlabelled has no display label");
  EXPECT_EQ(
      comparison_skip_message("token=abc"),
      "Comparison completed locally; Dashboard history upload was skipped: Provider failed; sensitive details were redacted");

  SetUp();
  constexpr std::uint64_t too_many = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  struct Case {
    std::uint64_t ComparisonRecord::*agents;
    std::size_t comparison::CandidateCoverage::*models;
    std::string error;
  };
  const Case cases[] = {
      {&ComparisonRecord::corpus_agents, nullptr, "comparison corpus count exceeds the upload contract"},
      {nullptr, &comparison::CandidateCoverage::configured_models,
       "configured model count exceeds the upload contract"},
      {nullptr, &comparison::CandidateCoverage::tested_models, "tested model count exceeds the upload contract"},
      {nullptr, &comparison::CandidateCoverage::passed_models, "passing model count exceeds the upload contract"},
  };
  for (const Case& c : cases) {
    ComparisonRecord oversized = record;
    if (c.agents) oversized.*c.agents = too_many;
    if (c.models) oversized.coverage.*c.models = too_many;
    auto result = build_comparison_upload(oversized, Uuid::new_v4());
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
  ComparisonRecord at_limit = record;
  at_limit.corpus_agents = too_many - 1;
  EXPECT_TRUE(build_comparison_upload(at_limit, Uuid::new_v4()));
}

TEST(ComparisonRecordViews, ANewRecordDescribesTheCorpusSnapshot) {
  cli::CorpusProviders providers;
  providers["qwen-local"] = {.name = "Qwen", .provider_type = "llama", .models = {"qwen"}, .local = true};
  providers["whisper"] = {.name = "Whisper", .provider_type = "local-whisper", .local = true};
  providers["cloud"] = {.name = "Cloud", .provider_type = "openai", .capabilities = {"chat"}, .models = {"gpt"}};
  const std::vector<cli::AdmittedCapture> captures = {
      capture("b", R"({"agentName":"Notes"})", "n", "transcription", "whisper", 3),
      capture("a", R"({"agentName":"Support bot"})", "n", "chat", "cloud", 1),
      capture("a", "{}", "n", "embedding", "qwen-local", 2)};
  const cli::CaptureNotes notes = {{"c\0chat", cli::CaptureNote{"c", "chat", "cloud", "dropped"}}};

  const Uuid id = Uuid::new_v4();
  const ComparisonRecord record = new_comparison_record(id, 0, captures, providers, notes);
  EXPECT_EQ(record.id, id);
  EXPECT_EQ(record.started_at_ms, 1u);
  EXPECT_EQ(record.configured_models, (std::vector<std::string>{"qwen-local", "whisper"}));
  EXPECT_EQ(record.corpus_agents, 2u);
  EXPECT_EQ(record.agents, (std::vector<comparison::OptimizationAgent>{{"a", "chat + embedding", "qwen-local"},
                                                                       {"b", "transcription", "whisper"}}));
  EXPECT_EQ(record.route_labels,
            (std::map<std::string, std::string>{{"a", "Support bot \u00b7 gpt + qwen"}, {"b", "Notes \u00b7"}}));
  EXPECT_EQ(record.route_details,
            (std::map<std::string, std::string>{{"a", "chat + embedding"}, {"b", "transcription"}}));
  EXPECT_EQ(record.backend, "llama.cpp + whisper.cpp");
  EXPECT_EQ(record.remote_fallbacks, (std::vector<RemoteFallback>{{"cloud", "Cloud", {"chat"}, {"gpt"}}}));
  EXPECT_EQ(unavailable_captures(record), (std::vector<UnavailableCapture>{{"c", "chat", "cloud", "dropped"}}));
  EXPECT_TRUE(record.runs.empty() && record.evaluations.empty() && !record.recommendation && !record.uploaded);
  EXPECT_TRUE(record.not_exhaustive && record.sequential_replay);
}

TEST(ComparisonRecordViews, NotesAndRemoteProvidersAsTheTerminalShowsThem) {
  ComparisonRecord record;
  record.notes = {cli::CaptureNote{"agent", "chat", "live", "capture was evicted"}};
  EXPECT_EQ(unavailable_captures(record),
            (std::vector<UnavailableCapture>{{"agent", "chat", "live", "capture was evicted"}}));

  cli::CorpusProviders providers;
  providers["z-remote"].name = "Remote";
  providers["z-remote"].capabilities = {"embedding", "chat"};
  providers["a-local"].local = true;
  providers["b-remote"].models = {"m2", "m1"};
  EXPECT_EQ(remote_fallbacks(providers),
            (std::vector<RemoteFallback>{{"b-remote", "", {}, {"m1", "m2"}},
                                         {"z-remote", "Remote", {"chat", "embedding"}, {}}}));

  EXPECT_EQ(evaluation_state(comparison::CandidateEvaluation{"a", "m", comparison::RunFailure{}}), kEvaluationExcluded);
}

}  // namespace comparison_upload_test
}  // namespace wexo::benchmark
