// Coverage of the configured (agent, model) pairs by the direct replays.
#include "gateway/comparison/candidate_coverage.hpp"

#include <gtest/gtest.h>

#include "tests/gateway/optimization/optimization_test_support.hpp"

namespace wexo::comparison {
namespace candidate_coverage_test {

using testing::failed;
using testing::passed;

// Two models and two agents give four pairs. Three of them have an evaluation and (agent-2, B) has
// none, so only A counts as a tested model. The failed replay of B makes its pair tested but not
// passing, and the result for C is ignored because C is not configured.
TEST(CandidateCoverage, CountsConfiguredTestedAndPassingPairs) {
  const std::vector<std::string> models = {"A", "B"};
  const std::vector<OptimizationAgent> agents = {{"agent-1"}, {"agent-2"}};
  const std::vector<CandidateEvaluation> evaluations = {passed("agent-1", "A"), passed("agent-2", "A"),
                                                        failed("agent-1", "B"), passed("agent-1", "C")};
  const CandidateCoverage coverage = summarize_candidate_coverage(models, agents, evaluations);
  EXPECT_EQ(coverage.untested, (std::vector<std::pair<std::string, std::string>>{{"agent-2", "B"}}));
  EXPECT_EQ(coverage.configured_models, 2u);
  EXPECT_EQ(coverage.tested_models, 1u);
  EXPECT_EQ(coverage.passed_models, 1u);
  EXPECT_EQ(coverage.configured_pairs, 4u);
  EXPECT_EQ(coverage.tested_pairs, 3u);
  EXPECT_EQ(coverage.passing_pairs, 2u);
}

// Model counts follow the list as given, while pairs are counted once: with "A" listed twice and
// one agent there are two untested rows but one configured pair.
TEST(CandidateCoverage, EdgeLists) {
  const std::vector<std::string> models = {"A", "A"};
  const CandidateCoverage no_agents = summarize_candidate_coverage(models, {}, {});
  EXPECT_EQ(no_agents.configured_models, 2u);  // duplicates counted
  EXPECT_EQ(no_agents.tested_models, 2u);      // no agent left untested
  EXPECT_EQ(no_agents.passed_models, 0u);
  EXPECT_TRUE(no_agents.untested.empty());

  const std::vector<OptimizationAgent> agents = {{"agent-1"}};
  const CandidateCoverage untested = summarize_candidate_coverage(models, agents, {});
  EXPECT_EQ(untested.tested_models, 0u);
  EXPECT_EQ(untested.untested.size(), 2u);
  EXPECT_EQ(untested.configured_pairs, 1u);

  const std::vector<CandidateEvaluation> evaluations = {passed("agent-1", "A")};
  // With no models configured, the passing evaluation of A belongs to no pair, and the result
  // equals a default-built coverage.
  const CandidateCoverage no_models = summarize_candidate_coverage({}, agents, evaluations);
  EXPECT_EQ(no_models, CandidateCoverage{});
}

}  // namespace candidate_coverage_test
}  // namespace wexo::comparison
