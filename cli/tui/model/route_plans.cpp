// Route plans in the terminal UI model: the route overrides' state as the screen shows it, and the
// activation of a measured combination and the undo of the last change, each reported on the
// status line.
#include <fmt/core.h>

#include "cli/monitor/capture_corpus.hpp"
#include "cli/monitor/route_activation.hpp"
#include "cli/tui/model/tui_model.hpp"

namespace wexo::tui {
namespace {

constexpr const char* kNoGateway = "Optimization is unavailable without the Agent Gateway";

optimization::RouteRecommendation activation_request(const RouteCombination& combination) {
  return optimization::RouteRecommendation{combination.combination_id, combination.label, combination.rule,
                                           combination.routes,
                                           static_cast<optimization::RecommendationKind>(combination.rule_kind)};
}

}  // namespace

void TuiModel::refresh_route_plan(const cli::OptimizationHandle* optimization) {
  if (optimization == nullptr || !optimization->route_overrides) {
    route_override_active = false;
    route_generation.reset();
    active_route_count = 0;
    return;
  }
  const gateway::RouteSnapshot snapshot = optimization->route_overrides->snapshot();
  route_override_active = !snapshot.active.empty();
  route_generation = snapshot.generation != 0 ? std::optional(snapshot.generation) : std::nullopt;
  active_route_count = snapshot.active.size();
}

void TuiModel::restore_previous_plan(const cli::OptimizationHandle* optimization) {
  if (optimization == nullptr || !optimization->route_overrides) {
    status_line = kNoGateway;
    return;
  }
  const std::optional<std::uint64_t> generation = optimization->route_overrides->restore_previous();
  if (!generation) {
    status_line = "There is no earlier route plan to restore";
    return;
  }
  refresh_route_plan(optimization);
  status_line = fmt::format("Restored the previous routes (generation {})", *generation);
}

void TuiModel::activate_selected_plan(const cli::OptimizationHandle* optimization) {
  if (optimization == nullptr || !optimization->route_overrides || !optimization->corpus) {
    status_line = kNoGateway;
    return;
  }
  if (optimize_selection >= measured_combinations.size()) {
    status_line = "Run a successful comparison before activating a plan";
    return;
  }
  const MeasuredCombination& row = measured_combinations[optimize_selection];
  if (row.outcome != 1) {
    status_line = "A failed route combination cannot be activated";
    return;
  }
  const optimization::RouteRecommendation request = activation_request(row.combination);
  const std::string label = row.label;
  auto activated = cli::activate_combination(*optimization, request);
  if (!activated) {
    status_line = std::move(activated).error();
    return;
  }
  refresh_route_plan(optimization);
  status_line = fmt::format("Activated {} for new invocations (generation {})", label, activated.value());
}

}  // namespace wexo::tui
