/*
 * Keeps the recommendation list short and free of duplicate routes, and searches the index of
 * passing evaluations by linear scan.
 */
#include "gateway/optimization/route_recommendations.hpp"

#include <algorithm>

namespace wexo::optimization {

void push_unique_recommendation(std::vector<RouteRecommendation>& recommendations, RouteRecommendation recommendation) {
  if (recommendations.size() >= MAX_ROUTE_RECOMMENDATIONS) return;
  // Only the routes are compared; a recommendation with a new id, rule or kind is still dropped if
  // its routes are known.
  const bool seen = std::any_of(recommendations.begin(), recommendations.end(),
                                [&](const RouteRecommendation& kept) { return kept.routes == recommendation.routes; });
  if (!seen) recommendations.push_back(std::move(recommendation));
}

const PassingEvaluation* find_passing_evaluation(const PassingEvaluationIndex& index, const std::string& agent_id,
                                                 std::string_view candidate) {
  const auto found = index.find(agent_id);
  if (found == index.end()) return nullptr;
  for (const PassingEvaluation& evaluation : found->second) {
    // The result points into the index, so it's valid only while that agent's list is neither
    // changed nor destroyed.
    if (evaluation.candidate == candidate) return &evaluation;
  }
  return nullptr;
}

}  // namespace wexo::optimization
