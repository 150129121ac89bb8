#pragma once
// The route combinations an optimization run measures, derived from the direct replays: the
// current routes, the fastest passing candidate for every agent, the one with the least memory
// growth, one shared provider reused by as many agents as possible, and up to four alternatives
// that each move one slow agent to its second-fastest passing candidate.
//
//   std::vector<RouteRecommendation> combinations = recommend_routes(agents, evaluations);
//
// At most eight, never two with equal routes, always beginning with "current". Pure.

#include <span>
#include <vector>

#include "gateway/comparison/optimization_records.hpp"
#include "gateway/optimization/route_recommendations.hpp"

namespace wexo::optimization {

inline constexpr std::size_t MAX_SLOW_AGENTS = 4;

// Agent key -> its passing evaluations, at most one per candidate (the smallest total time; the
// first on a tie), in the order the candidates first passed.
PassingEvaluationIndex build_passed_index(std::span<const comparison::CandidateEvaluation> evaluations);

std::vector<RouteRecommendation> recommend_routes(std::span<const comparison::OptimizationAgent> agents,
                                                  std::span<const comparison::CandidateEvaluation> evaluations);

}  // namespace wexo::optimization
