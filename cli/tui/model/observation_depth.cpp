// How deep an observation sits in the trace tree, walking its parent ids up to the trace root.
#include <algorithm>
#include <unordered_set>

#include "cli/tui/model/tui_model.hpp"

namespace wexo::tui {

const TraceObservation* find_observation(const InvocationMonitor& invocation, const Uuid& id) {
  for (const TraceObservation& observation : invocation.observations) {
    if (observation.observation_id == id) return &observation;
  }
  return nullptr;
}

std::size_t observation_depth(const InvocationMonitor& invocation, const TraceObservation& observation) {
  const std::size_t limit = std::max<std::size_t>(invocation.observations.size(), 1);
  std::size_t depth = 1;
  std::unordered_set<Uuid, cli::SeededHash> visited;
  std::optional<Uuid> parent = observation.parent_id;
  while (parent && *parent != invocation.invocation_id && visited.insert(*parent).second) {
    const TraceObservation* next = find_observation(invocation, *parent);
    if (next == nullptr) break;
    depth = std::min(depth + 1, limit);
    parent = next->parent_id;
  }
  return depth;
}

}  // namespace wexo::tui
