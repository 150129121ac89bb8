#pragma once
// The label of a group of benchmark routes: the distinct route texts of its members, sorted and
// joined with " + ", named after the member measured most often.
//
//   auto label = shared_route_label("chat", members);   // {"chat", "a + b", "<name>"} or none

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wexo::optimization {

// One measured route entry of a benchmark group.
struct MeasuredRoute {
  std::uint64_t count = 0;  // how often the route was measured
  std::string route;
  std::string name;
};

struct SharedRouteLabel {
  std::string group_key;
  std::string label;
  std::string representative_name;

  friend bool operator==(const SharedRouteLabel&, const SharedRouteLabel&) = default;
};

// None for an empty group. The representative is the member with the largest count, the later one
// among equal counts.
std::optional<SharedRouteLabel> shared_route_label(
    std::string_view group_key, std::span<const std::reference_wrapper<const MeasuredRoute>> members);

}  // namespace wexo::optimization
