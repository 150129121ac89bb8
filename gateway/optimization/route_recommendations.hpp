#pragma once
// The benchmark's route recommendations (at most eight, none with the routes of another) and the
// lookup of a passing evaluation by agent and candidate.

#include "gateway/relay/route_overrides.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::optimization {

inline constexpr std::size_t MAX_ROUTE_RECOMMENDATIONS = 8;

// How a combination's routes were chosen, in the order recommend_routes offers them.
enum class RecommendationKind : std::uint8_t {
  Current = 0,       // the routes in force now
  FastestLocal = 1,  // every agent's fastest passing candidate
  LowestMemory = 2,  // every agent's passing candidate with the least resident memory growth
  SharedModel = 3,   // the passing candidate that serves the most agents, reused
  Alternative = 4,   // one slow agent moved to its second-fastest passing candidate
};

struct RouteRecommendation {
  std::string id;
  std::string label;  // the same text as the id
  std::string rule;   // how the routes were chosen
  gateway::RouteMap routes;
  RecommendationKind kind = RecommendationKind::Current;

  friend bool operator==(const RouteRecommendation&, const RouteRecommendation&) = default;
};

// One evaluation that passed, named by the candidate that was measured.
struct PassingEvaluation {
  std::string candidate;
  std::uint64_t total_ms = 0;                     // the median of its total elapsed time
  std::optional<std::uint64_t> rss_growth_bytes;  // measured resident memory growth, if any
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
