/*
 * Makes one pass over the group's members to pick the representative and gather the route texts,
 * then sorts, deduplicates and joins them.
 */
#include "gateway/optimization/route_label.hpp"

#include <algorithm>
#include <vector>

namespace wexo::optimization {

std::optional<SharedRouteLabel> shared_route_label(
    std::string_view group_key, std::span<const std::reference_wrapper<const MeasuredRoute>> members) {
  if (members.empty()) return std::nullopt;
  const MeasuredRoute* representative = &members.front().get();
  std::vector<std::string_view> routes;
  routes.reserve(members.size());
  for (const MeasuredRoute& member : members) {
    // The "or equal" lets a later member win a tie: counts 5, 7, 7 pick the third.
    if (member.count >= representative->count) representative = &member;
    routes.push_back(member.route);
  }
  // Removing duplicates only drops neighbours, so sorting must come first: "b", "a", "b" becomes
  // "a + b".
  std::sort(routes.begin(), routes.end());
  routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
  std::string label;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (i > 0) label += " + ";
    label += routes[i];
  }
  return SharedRouteLabel{std::string(group_key), std::move(label), representative->name};
}

}  // namespace wexo::optimization
