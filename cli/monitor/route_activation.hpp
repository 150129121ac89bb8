#pragma once
// Activating a measured route combination: checked against the capture corpus as it stands now and
// against the configured providers, then installed as the gateway's route plan for new invocations.
//
//   auto generation = activate_combination(handle, recommendation);   // or the refusal's text
//
// Routes are keyed by route agent id (the binding id, hyphenated lower case), which is what the
// relay asks the route overrides for. The corpus stays locked from the first check until the plan
// is installed; a refusal changes nothing.

#include <cstdint>
#include <string>

#include "cli/monitor/capture_corpus.hpp"
#include "common/result.hpp"
#include "gateway/optimization/route_recommendations.hpp"

namespace wexo::cli {

// The new route generation, or the first failed check in this order: no route; a corpus agent
// without a route; a routed agent without admitted captures; an unknown provider; a provider that
// does not support the capability of one of the agent's captures; then the route overrides' own
// refusals.
Result<std::uint64_t, std::string> activate_combination(const OptimizationHandle& handle,
                                                        const optimization::RouteRecommendation& combination);

}  // namespace wexo::cli
