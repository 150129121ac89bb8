// Activating a route combination: the checks against the current corpus and providers in their
// order, refusals that change nothing, and a plan the relay finds under the binding id.
#include "cli/monitor/route_activation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/monitor/capture_test_support.hpp"

namespace wexo::cli {
namespace route_activation_test {

using namespace testing;

optimization::RouteRecommendation combination(gateway::RouteMap routes) {
  return optimization::RouteRecommendation{"combination", "Combination", "fastest", std::move(routes)};
}

// Agents A (1) and B (2) captured: A chat and embedding, B chat and transcription. Agent C (3) was
// captured first and then evicted by the byte budget. Providers: "llm" (local chat and embedding),
// "whisper" (local transcription) and "both" (declares chat and transcription).
struct Activation : ::testing::Test {
  std::shared_ptr<gateway::RouteOverrides> overrides = std::make_shared<gateway::RouteOverrides>();
  OptimizationHandle handle = CaptureCorpus::create(overrides);
  const std::string a = agent_text(1), b = agent_text(2), c = agent_text(3);

  void SetUp() override {
    const std::vector<gateway::AgentGatewayProviderRef> providers = {std::make_shared<FakeProvider>("llm"),
                                                                     std::make_shared<FakeProvider>("whisper"),
                                                                     std::make_shared<FakeProvider>("both")};
    const std::vector<protocol::AgentDescriptor> descriptors = {
        descriptor("d1", "LLM", R"({"providerKey":"llm","localProviderType":"llama"})"),
        descriptor("d2", "Whisper", R"({"providerKey":"whisper","localProviderType":"local-whisper"})"),
        descriptor("d3", "Both", R"({"providerKey":"both","capabilities":["chat","transcription"]})"),
    };
    const std::uint64_t generation = handle.corpus->reset(*overrides, providers, descriptors, false);
    struct Capture {
      std::uint32_t agent;
      const char* capability;
    };
    const Capture captures[] = {{3, "chat"}, {1, "chat"}, {1, "embedding"}, {2, "transcription"}, {2, "chat"}};
    std::uint32_t inv = 0;
    for (const Capture& capture : captures) {
      ++inv;
      ASSERT_EQ(handle.corpus->admit_completed(begin(generation, inv, capture.agent, 6000000 - 10, capture.capability)),
                CaptureAdmission::Applied);
      ASSERT_EQ(handle.corpus->admit_completed(complete(generation, inv)), CaptureAdmission::Applied);
    }
    ASSERT_EQ(handle.corpus->read([](const CorpusContents& corpus) { return corpus.admitted.size(); }), 4u);
  }
};

TEST_F(Activation, ARefusedCombinationNamesTheFirstFailedCheckAndChangesNothing) {
  ASSERT_TRUE(overrides->replace_active({{a, "earlier"}}).has_value());
  const gateway::RouteSnapshot before = overrides->snapshot();
  struct Case {
    gateway::RouteMap routes;
    std::string error;
  };
  const Case cases[] = {
      {{}, "route combination must contain at least one route"},
      // Coverage of the current corpus comes before any check of the routes themselves.
      {{{a, "nowhere"}}, "route " + b + " is missing; rerun Optimize for the current corpus"},
      {{{a, "llm"}, {b, "both"}, {c, "llm"}}, "route " + c + " is no longer in the successful request corpus"},
      {{{a, "llm"}, {b, "both"}, {c, "nowhere"}}, "route " + c + " is no longer in the successful request corpus"},
      {{{a, "nowhere"}, {b, "both"}}, "configured provider nowhere is unavailable"},
      // Routes in key order, each agent's captures in corpus order.
      {{{a, "whisper"}, {b, "nowhere"}}, "provider whisper does not support chat for route " + a},
      {{{a, "llm"}, {b, "llm"}}, "provider llm does not support transcription for route " + b},
      {{{a, "llm"}, {b, "whisper"}}, "provider whisper does not support chat for route " + b},
  };
  for (const Case& test : cases) {
    const auto result = activate_combination(handle, combination(test.routes));
    ASSERT_FALSE(result.has_value()) << test.error;
    EXPECT_EQ(result.error(), test.error);
    const gateway::RouteSnapshot after = overrides->snapshot();
    EXPECT_EQ(after.generation, before.generation) << test.error;
    EXPECT_EQ(after.active, before.active) << test.error;
  }
}

TEST_F(Activation, AnActivatedPlanRoutesTheBindingIdsAndRaisesTheGeneration) {
  const std::uint64_t start = overrides->snapshot().generation;
  const auto plan = combination({{a, "llm"}, {b, "both"}});
  const auto first = activate_combination(handle, plan);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first.value(), start + 1);
  const auto second = activate_combination(handle, plan);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second.value(), start + 2);

  // The relay asks with the binding id in hyphenated lower case: the capture's route agent id.
  EXPECT_EQ(overrides->provider_for("00000002-0000-0000-0000-000000000001"), "llm");
  EXPECT_EQ(overrides->provider_for(b), "both");
  EXPECT_FALSE(overrides->provider_for(composite_key(a, "chat")));
  EXPECT_TRUE(overrides->snapshot().has_previous);

  // Activation reads the corpus and leaves it as it was.
  EXPECT_EQ(handle.corpus->read([](const CorpusContents& corpus) { return corpus.admitted.size(); }), 4u);
}

}  // namespace route_activation_test
}  // namespace wexo::cli
