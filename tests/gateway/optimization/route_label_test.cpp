// Labels of benchmark route groups.
#include "gateway/optimization/route_label.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wexo::optimization {
namespace route_label_test {

// The members refer to the elements of routes, which must stay alive and in place until
// shared_route_label returns.
std::optional<SharedRouteLabel> label_of(std::string_view key, const std::vector<MeasuredRoute>& routes) {
  std::vector<std::reference_wrapper<const MeasuredRoute>> members(routes.begin(), routes.end());
  return shared_route_label(key, members);
}

TEST(SharedRouteLabel, SortsAndMergesRouteTexts) {
  // The texts b, a, b become "a + b", sorted with the repeat dropped. The name comes from the
  // route with the highest count, 9.
  const auto label = label_of("group-1", {{5, "b", "first"}, {9, "a", "second"}, {1, "b", "third"}});
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, (SharedRouteLabel{"group-1", "a + b", "second"}));
}

TEST(SharedRouteLabel, RepresentativeIsTheLaterAmongEqualCounts) {
  // On equal counts the last one wins, but a higher count wins from any position, as 4 over 3
  // shows below.
  EXPECT_EQ(label_of("g", {{3, "x", "one"}, {3, "x", "two"}})->representative_name, "two");
  EXPECT_EQ(label_of("g", {{3, "x", "one"}, {3, "x", "two"}})->label, "x");
  EXPECT_EQ(label_of("g", {{4, "x", "one"}, {3, "y", "two"}})->representative_name, "one");
  EXPECT_EQ(label_of("g", {{0, "B", "n"}, {0, "a", "m"}})->label, "B + a");  // byte order
}

TEST(SharedRouteLabel, EmptyGroupHasNoLabel) { EXPECT_FALSE(label_of("g", {})); }

}  // namespace route_label_test
}  // namespace wexo::optimization
