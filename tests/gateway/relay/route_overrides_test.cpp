// The activated route plan, its undo, and the comparison checks beside it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gateway/comparison/comparison_validation.hpp"
#include "gateway/optimization/route_recommendations.hpp"
#include "gateway/relay/route_overrides.hpp"

namespace wexo::gateway {
namespace route_overrides_test {

// Each change that succeeds raises the generation by one, undo and clear included; it never goes
// back to an earlier number. A restore with nothing to restore leaves it alone.
TEST(RouteOverrides, StateTableWithGenerations) {
  RouteOverrides routes;
  EXPECT_FALSE(routes.restore_previous());
  EXPECT_EQ(routes.clear(), 1u);  // no routes, no previous: generation + 1

  EXPECT_EQ(routes.replace_active({{"a", "p"}}).value(), 2u);
  auto snapshot = routes.snapshot();
  // An empty map as the previous plan is different from having no previous plan: the first can be
  // restored, the second cannot.
  EXPECT_TRUE(snapshot.has_previous);  // the empty map
  EXPECT_EQ(routes.provider_for("a"), "p");

  EXPECT_EQ(routes.replace_active({{"a", "q"}}).value(), 3u);
  EXPECT_EQ(routes.provider_for("a"), "q");
  EXPECT_EQ(routes.restore_previous(), 4u);
  EXPECT_EQ(routes.provider_for("a"), "p");
  // Undo goes back one step only. Restoring uses up the previous plan, so the next call returns
  // nothing and the generation stays at 4.
  EXPECT_FALSE(routes.snapshot().has_previous);
  EXPECT_FALSE(routes.restore_previous());
  EXPECT_EQ(routes.snapshot().generation, 4u);

  EXPECT_EQ(routes.restore_previous(), std::nullopt);
  // Brings the generation to 5, so the restore below reports 6.
  ASSERT_TRUE(routes.replace_active({{"b", "r"}}));
  EXPECT_EQ(routes.restore_previous(), 6u);
  EXPECT_EQ(routes.snapshot().active, (RouteMap{{"a", "p"}}));

  ASSERT_TRUE(routes.replace_active({{"c", "s"}}));
  // Clearing after generation 7 gives 8 and also drops the previous plan, so a clear cannot be
  // undone.
  EXPECT_EQ(routes.clear(), 8u);
  snapshot = routes.snapshot();
  EXPECT_TRUE(snapshot.active.empty());
  EXPECT_FALSE(snapshot.has_previous);
  EXPECT_FALSE(routes.provider_for("c"));
}

TEST(RouteOverrides, UndoRightAfterTheFirstActivationRestoresNoRoutes) {
  RouteOverrides routes;
  ASSERT_TRUE(routes.replace_active({{"a", "p"}}));
  EXPECT_EQ(routes.restore_previous(), 2u);
  EXPECT_TRUE(routes.snapshot().active.empty());
}

// A map is checked as a whole before anything is applied. In the last case "a" to "q" is valid,
// but the empty provider beside it refuses the entire map and "a" keeps "p". A key of spaces
// counts as empty.
TEST(RouteOverrides, RefusedMapsChangeNothing) {
  RouteOverrides routes;
  ASSERT_TRUE(routes.replace_active({{"a", "p"}}));
  struct Case {
    RouteMap map;
    const char* error;
  };
  for (const Case& c : {Case{{}, "route combination must contain at least one agent"},
                        Case{{{"  ", "p"}}, "route combination contains an empty agent or provider key"},
                        Case{{{"a", "q"}, {"b", ""}}, "route combination contains an empty agent or provider key"}}) {
    auto refused = routes.replace_active(c.map);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  const auto snapshot = routes.snapshot();
  EXPECT_EQ(snapshot.generation, 1u);
  EXPECT_EQ(snapshot.active, (RouteMap{{"a", "p"}}));
  // Still the empty map from the first activation; a refused map does not overwrite what undo
  // would restore.
  EXPECT_TRUE(snapshot.has_previous);
}

// The limits themselves are accepted: 86,400,000 ms is 24 hours, and one millisecond more is
// refused. CPU runs from 0 to 1,000,000 inclusive, and a missing value passes.
TEST(ComparisonChecks, DurationAndCpuBounds) {
  EXPECT_TRUE(comparison::check_comparison_duration_ms(86'400'000));
  auto long_run = comparison::check_comparison_duration_ms(86'400'001);
  ASSERT_FALSE(long_run);
  EXPECT_EQ(long_run.error(), "comparison duration exceeds the supported window");
  EXPECT_TRUE(comparison::check_comparison_process_cpu(std::nullopt));
  EXPECT_TRUE(comparison::check_comparison_process_cpu(1'000'000.0));
  EXPECT_TRUE(comparison::check_comparison_process_cpu(0.0));
  // NaN needs its own case: it compares false with both bounds, so a check that only looked for
  // values below or above them would let it through.
  for (double bad : {-0.1, std::nan(""), 1'000'000.5, std::numeric_limits<double>::infinity()}) {
    auto refused = comparison::check_comparison_process_cpu(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "comparison process CPU is invalid");
  }
}

// Duplicates are judged by their routes and not by id, and the first one stays.
TEST(RouteRecommendations, AtMostEightAndNoTwoWithTheSameRoutes) {
  std::vector<optimization::RouteRecommendation> list;
  optimization::push_unique_recommendation(list, {"r0", "first", "", {{"a", "p"}}});
  optimization::push_unique_recommendation(list, {"dup", "same routes", "", {{"a", "p"}}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "r0");
  // r1 to r7 bring the list from one entry to eight. r8 has new routes but finds the list full and
  // is dropped, so the last entry is r7.
  for (int i = 1; i < 9; ++i) {
    optimization::push_unique_recommendation(list, {"r" + std::to_string(i), "", "", {{"a", std::to_string(i)}}});
  }
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list.back().id, "r7");
}

TEST(RouteRecommendations, PassingEvaluationLookup) {
  optimization::PassingEvaluationIndex index{{"agent", {{"small"}, {"large"}}}, {"empty", {}}};
  // The result points into the index itself and is not a copy, so it is good only as long as the
  // index is. Names must match in case, and an unknown agent or an empty list gives null.
  EXPECT_EQ(optimization::find_passing_evaluation(index, "agent", "large"), &index["agent"][1]);
  EXPECT_FALSE(optimization::find_passing_evaluation(index, "agent", "Large"));
  EXPECT_FALSE(optimization::find_passing_evaluation(index, "empty", "small"));
  EXPECT_FALSE(optimization::find_passing_evaluation({}, "agent", "small"));
}

}  // namespace route_overrides_test
}  // namespace wexo::gateway
