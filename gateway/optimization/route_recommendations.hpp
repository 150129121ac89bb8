#pragma once
// The benchmark's route recommendations (at most eight, none with the routes of another) and the
// lookup of a passing evaluation by agent and candidate.

#include "gateway/relay/route_overrides.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::optimization {

inline constexpr std::size_t MAX_ROUTE_RECOMMENDATIONS = 8;

struct RouteRecommendation {
  std::string id;
  std::string title;
  std::string description;
  gateway::RouteMap routes;
};

// One evaluation that passed, named by the candidate that was measured.
struct PassingEvaluation {
  std::string candidate;
};

// Agent id -> the evaluations that passed for that agent, in the order they were made.
using PassingEvaluationIndex = std::map<std::string, std::vector<PassingEvaluation>>;

// Appends the recommendation unless the list already holds eight or one with equal routes (the
// first offered stays).
void push_unique_recommendation(std::vector<RouteRecommendation>& recommendations, RouteRecommendation recommendation);

// The first evaluation of the agent whose candidate equals `candidate` byte for byte; none when the
// agent is unknown or has none.
const PassingEvaluation* find_passing_evaluation(const PassingEvaluationIndex& index, const std::string& agent_id,
                                                 std::string_view candidate);

}  // namespace wexo::optimization
