// Route recommendations from direct-replay evaluations: which combinations are offered, in which
// order, with which routes, and the limits on their number and uniqueness.
#include "gateway/optimization/recommend_routes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/gateway/optimization/optimization_test_support.hpp"

namespace wexo::optimization {
namespace recommend_routes_test {

using comparison::CandidateEvaluation;
using comparison::OptimizationAgent;
using comparison::testing::failed;
using comparison::testing::passed;

// Each pair is an agent key and the provider the agent is on now; that provider becomes its route
// in the "current" recommendation.
std::vector<OptimizationAgent> agents_on(std::vector<std::pair<std::string, std::string>> current) {
  std::vector<OptimizationAgent> agents;
  for (auto& [key, provider] : current) agents.push_back(OptimizationAgent{key, "chat", provider});
  return agents;
}

std::vector<std::string> ids_of(const std::vector<RouteRecommendation>& list) {
  std::vector<std::string> ids;
  for (const RouteRecommendation& r : list) ids.push_back(r.id);
  return ids;
}

// The pointer refers into the list, so the list must outlive it. A missing id gives nullptr, which
// is why several tests assert on the result before they dereference it.
const RouteRecommendation* find(const std::vector<RouteRecommendation>& list, std::string_view id) {
  for (const RouteRecommendation& r : list) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

using Ids = std::vector<std::string>;

TEST(RecommendRoutes, OneAgentWithTwoCandidates) {
  // D failed and so must not turn up in any route. Of the passing ones, A at 1000 ms is the
  // fastest and B at 2000 ms the second-fastest.
  const std::vector<CandidateEvaluation> evaluations = {passed("1", "A", 1000), failed("1", "D"),
                                                        passed("1", "B", 2000)};

  const auto on_c = recommend_routes(agents_on({{"1", "C"}}), evaluations);
  ASSERT_EQ(ids_of(on_c), (Ids{"current", "fastest-local", "alternative-1"}));
  EXPECT_EQ(on_c[0], (RouteRecommendation{
                         "current", "current", "Current session routes", {{"1", "C"}}, RecommendationKind::Current}));
  EXPECT_EQ(on_c[1], (RouteRecommendation{"fastest-local",
                                          "fastest-local",
                                          "Fastest passing configured candidate for every agent",
                                          {{"1", "A"}},
                                          RecommendationKind::FastestLocal}));
  EXPECT_EQ(on_c[2], (RouteRecommendation{"alternative-1",
                                          "alternative-1",
                                          "Second-fastest passing candidate for slow agent 1",
                                          {{"1", "B"}},
                                          RecommendationKind::Alternative}));

  // With agent 1 already on A, the fastest combination {1: A} equals the current one and is left
  // out. The alternative {1: B} still differs, and its number does not change.
  EXPECT_EQ(ids_of(recommend_routes(agents_on({{"1", "A"}}), evaluations)), (Ids{"current", "alternative-1"}));
  // Even with no agents and no evaluations the current entry is present, with an empty route map.
  EXPECT_EQ(ids_of(recommend_routes({}, {})), (Ids{"current"}));
  EXPECT_TRUE(recommend_routes({}, {}).front().routes.empty());
}

TEST(RecommendRoutes, LowestMemoryPrefersMeasuredGrowthThenTime) {
  // "fast" has no measured growth, so it loses to the measured candidates despite its 100 ms.
  // "lean" and "leaner-slow" tie at 10 bytes, and 300 ms against 900 ms decides for "lean".
  const std::vector<CandidateEvaluation> evaluations = {passed("1", "fast", 100), passed("1", "lean", 300, 10),
                                                        passed("1", "leaner-slow", 900, 10),
                                                        passed("1", "heavy", 200, 50)};
  const auto list = recommend_routes(agents_on({{"1", "live"}}), evaluations);
  ASSERT_NE(find(list, "lowest-memory"), nullptr);
  EXPECT_EQ(find(list, "lowest-memory")->routes, (gateway::RouteMap{{"1", "lean"}}));
  EXPECT_EQ(find(list, "lowest-memory")->rule, "Lowest observed Wexo OS-process RSS delta among passing candidates");
  // Alternatives go by time alone: after "fast" at 100 ms the next is "heavy" at 200 ms, whatever
  // its memory growth.
  EXPECT_EQ(find(list, "alternative-1")->routes, (gateway::RouteMap{{"1", "heavy"}}));
}

TEST(RecommendRoutes, SharedCandidateCoversMostAgentsThenSmallestSumThenFirstKey) {
  // P passes for agents 1 and 2 (900 ms), Q for 1 and 3 (800 ms), R for agent 2 only.
  const std::vector<CandidateEvaluation> evaluations = {passed("1", "P", 400), passed("1", "Q", 450),
                                                        passed("2", "P", 500), passed("2", "R", 100),
                                                        passed("3", "Q", 350)};
  const auto list = recommend_routes(agents_on({{"1", "live"}, {"2", "live"}, {"3", "live"}}), evaluations);
  // P and Q each cover two agents, so the smaller sum picks Q. Agent 2 has no pass on Q and falls
  // back to its own fastest candidate, R at 100 ms rather than P at 500 ms.
  ASSERT_NE(find(list, "shared-model"), nullptr);
  EXPECT_EQ(find(list, "shared-model")->routes, (gateway::RouteMap{{"1", "Q"}, {"2", "R"}, {"3", "Q"}}));
  EXPECT_EQ(find(list, "shared-model")->kind, RecommendationKind::SharedModel);

  // Equal counts and sums: the key first in byte order.
  const std::vector<CandidateEvaluation> tied = {passed("1", "b", 150), passed("1", "a", 50), passed("2", "b", 50),
                                                 passed("2", "a", 150)};
  // Both candidates cover two agents with a sum of 200 ms, and "a" wins although "b" stands first
  // in the evaluations.
  const auto tie = recommend_routes(agents_on({{"1", "c"}, {"2", "c"}}), tied);
  ASSERT_NE(find(tie, "shared-model"), nullptr);
  EXPECT_EQ(find(tie, "shared-model")->routes, (gateway::RouteMap{{"1", "a"}, {"2", "a"}}));
}

TEST(RecommendRoutes, AnAgentWithoutPassingCandidatesLeavesOnlyCurrentAndAlternatives) {
  const std::vector<CandidateEvaluation> evaluations = {passed("1", "A", 100), passed("1", "B", 200), failed("2", "A")};
  // Agent 2 has only a failure, so no combination that needs a passing candidate for every agent
  // can be built, and fastest-local, lowest-memory and shared-model are all missing.
  const auto list = recommend_routes(agents_on({{"1", "live"}, {"2", "live"}}), evaluations);
  ASSERT_EQ(ids_of(list), (Ids{"current", "alternative-1"}));
  // An alternative's map holds just the slow agent it changes. Agent 2 is absent from it instead
  // of being listed with its live provider.
  EXPECT_EQ(list[1].routes, (gateway::RouteMap{{"1", "B"}}));
}

TEST(RecommendRoutes, PassedIndexKeepsEachCandidatesSmallestTimeInFirstPassOrder) {
  // B is first seen at 300 ms and later improves to 100 ms with a growth of 7. The better run
  // replaces time and growth together, but B keeps its place ahead of A. C never passed and gets
  // no entry.
  const PassingEvaluationIndex index = build_passed_index(
      std::vector<CandidateEvaluation>{passed("1", "B", 300), passed("1", "A", 200), failed("1", "C"),
                                       passed("1", "B", 100, 7), passed("1", "A", 200, 9)});
  ASSERT_EQ(index.at("1").size(), 2u);
  EXPECT_EQ(index.at("1")[0].candidate, "B");
  EXPECT_EQ(index.at("1")[0].total_ms, 100u);
  EXPECT_EQ(index.at("1")[0].rss_growth_bytes, 7u);
  EXPECT_EQ(index.at("1")[1].candidate, "A");
  EXPECT_EQ(index.at("1")[1].rss_growth_bytes, std::nullopt);  // an equal time keeps the first
  // An agent without a passing evaluation has no key in the index, so at() must not be called for
  // it unchecked.
  EXPECT_EQ(index.count("2"), 0u);

  // Equal times: the candidate that passed first is the fastest, the other the second-fastest.
  const auto list = recommend_routes(agents_on({{"1", "live"}}),
                                     std::vector<CandidateEvaluation>{passed("1", "X", 100), passed("1", "Y", 100)});
  // At 100 ms each, the order in which X and Y passed is the only thing that separates them, so
  // reordering equal evaluations changes the recommendations.
  EXPECT_EQ(find(list, "fastest-local")->routes, (gateway::RouteMap{{"1", "X"}}));
  EXPECT_EQ(find(list, "alternative-1")->routes, (gateway::RouteMap{{"1", "Y"}}));
}

TEST(RecommendRoutes, AtMostFourSlowAgentsNumberedByTheirRank) {
  // Agent i is fastest on f<i> at 100 * i ms and has a second candidate s<i>, except the slowest.
  std::vector<CandidateEvaluation> evaluations;
  std::vector<std::pair<std::string, std::string>> current;
  // The current provider "live" is never a measured candidate, so no built combination can
  // coincide with the current one and be dropped.
  for (int i = 1; i <= 5; ++i) {
    const std::string agent = std::to_string(i);
    current.emplace_back(agent, "live");
    evaluations.push_back(passed(agent, "f" + agent, 100 * i));
    if (i != 5) evaluations.push_back(passed(agent, "s" + agent, 100 * i + 1000));
  }
  const auto list = recommend_routes(agents_on(current), evaluations);
  // Slowness ranks agents by their fastest time: 5, 4, 3, 2, 1. Agent 5 holds rank 1 but has no
  // second candidate, so alternative-1 is skipped and its number is not handed on; agents 4, 3 and
  // 2 keep numbers 2, 3 and 4. Agent 1 has a second candidate too, but its rank of 5 is past the
  // limit.
  EXPECT_EQ(ids_of(list), (Ids{"current", "fastest-local", "alternative-2", "alternative-3", "alternative-4"}));
  EXPECT_EQ(find(list, "alternative-2")->rule, "Second-fastest passing candidate for slow agent 4");
  EXPECT_EQ(find(list, "alternative-2")->routes.at("4"), "s4");

  // A second candidate for agent 5 fills the gap at number 1. The other numbers stay put, and
  // agent 1 is still left out.
  evaluations.push_back(passed("5", "s5", 9000));
  EXPECT_EQ(ids_of(recommend_routes(agents_on(current), evaluations)),
            (Ids{"current", "fastest-local", "alternative-1", "alternative-2", "alternative-3", "alternative-4"}));
}

TEST(RecommendRoutes, EveryKindAtOnceMakesEightDistinctCombinations) {
  // Agent i: F<i> fastest, the shared S second, M<i> slowest with the least memory growth.
  std::vector<CandidateEvaluation> evaluations;
  std::vector<std::pair<std::string, std::string>> current;
  // For agent 6 the times are 600, 650 and 690 ms with growths of 500, 400 and 1 bytes. Each rule
  // therefore picks something different: F6 for speed, M6 for memory, and S as both the shared
  // candidate and the second-fastest.
  for (int i = 1; i <= 6; ++i) {
    const std::string agent = std::to_string(i);
    current.emplace_back(agent, "live");
    evaluations.push_back(passed(agent, "F" + agent, 100 * i, 500));
    evaluations.push_back(passed(agent, "S", 100 * i + 50, 400));
    evaluations.push_back(passed(agent, "M" + agent, 100 * i + 90, 1));
  }
  const auto list = recommend_routes(agents_on(current), evaluations);
  EXPECT_EQ(ids_of(list), (Ids{"current", "fastest-local", "lowest-memory", "shared-model", "alternative-1",
                               "alternative-2", "alternative-3", "alternative-4"}));
  // Uniqueness is about the routes, not the ids: two entries with equal maps would collapse in the
  // set and make it smaller than the list.
  std::set<gateway::RouteMap> distinct;
  for (const RouteRecommendation& r : list) distinct.insert(r.routes);
  EXPECT_EQ(distinct.size(), list.size());
  // Agent 6 is the slowest and takes number 1; agent 3 is the fourth slowest and takes number 4.
  // Agents 2 and 1 get none.
  EXPECT_EQ(find(list, "alternative-1")->routes.at("6"), "S");
  EXPECT_EQ(find(list, "alternative-4")->routes.at("3"), "S");
}

}  // namespace recommend_routes_test
}  // namespace wexo::optimization
