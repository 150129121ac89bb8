/*
 * Builds the list of route combinations to measure from the evaluations of each agent's
 * candidates. The evaluations are first reduced to an index of passing results per agent, and
 * every later choice reads that index. The current routes go in first, then the fastest,
 * lowest-memory and shared combinations, and last the alternatives derived from the fastest
 * routes. Order matters, because a combination whose routes are already listed is dropped and the
 * earlier one keeps its id and rule.
 */
#include "gateway/optimization/recommend_routes.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace wexo::optimization {
namespace {

enum class SelectionMode { Fastest, LowestMemory };

// Whether `challenger` beats `chosen`; an earlier evaluation stays on a tie.
bool better(SelectionMode mode, const PassingEvaluation& challenger, const PassingEvaluation& chosen) {
  // A candidate without a memory figure counts as the largest possible growth, so any smaller
  // measured one beats it. Equal growth, or two unmeasured candidates, falls through to the total
  // time.
  if (mode == SelectionMode::LowestMemory) {
    constexpr std::uint64_t unmeasured = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t a = challenger.rss_growth_bytes.value_or(unmeasured);
    const std::uint64_t b = chosen.rss_growth_bytes.value_or(unmeasured);
    if (a != b) return a < b;
  }
  return challenger.total_ms < chosen.total_ms;
}

// One route per agent with a passing candidate.
gateway::RouteMap choose_routes(std::span<const comparison::OptimizationAgent> agents,
                                const PassingEvaluationIndex& index, SelectionMode mode) {
  gateway::RouteMap routes;
  for (const comparison::OptimizationAgent& agent : agents) {
    const auto found = index.find(agent.agent_key);
    // An agent with nothing passing gets no entry. Callers detect this by comparing the map's size
    // with the number of agents.
    if (found == index.end() || found->second.empty()) continue;
    const PassingEvaluation* chosen = &found->second.front();
    for (const PassingEvaluation& evaluation : found->second) {
      // The comparison is strict, so testing the first evaluation against itself changes nothing
      // and the pointer stays on the earliest of equals.
      if (better(mode, evaluation, *chosen)) chosen = &evaluation;
    }
    routes[agent.agent_key] = chosen->candidate;
  }
  return routes;
}

RouteRecommendation combination(std::string id, std::string rule, gateway::RouteMap routes, RecommendationKind kind) {
  // The label is copied before the id is moved from; taking it afterwards would read a moved-from
  // string.
  std::string label = id;
  return RouteRecommendation{std::move(id), std::move(label), std::move(rule), std::move(routes), kind};
}

// The candidate that passes for the most agents; then the smaller total time summed over them;
// then the key that comes first. None when nothing passed.
std::optional<std::string> shared_candidate(const PassingEvaluationIndex& index) {
  struct Reach {
    std::uint64_t agents = 0;
    std::uint64_t total_ms = 0;
  };
  std::unordered_map<std::string, Reach> reach;
  for (const auto& [agent, evaluations] : index) {
    for (const PassingEvaluation& evaluation : evaluations) {
      Reach& r = reach[evaluation.candidate];
      // Counting evaluations counts agents, because the index holds a candidate at most once per
      // agent.
      ++r.agents;
      // The sum stops at the largest value instead of wrapping, since a wrapped total would look
      // small and win the tie-break.
      r.total_ms = r.total_ms > std::numeric_limits<std::uint64_t>::max() - evaluation.total_ms
                       ? std::numeric_limits<std::uint64_t>::max()
                       : r.total_ms + evaluation.total_ms;
    }
  }
  const std::pair<const std::string, Reach>* best = nullptr;
  for (const auto& entry : reach) {
    const auto key = [](const auto& e) {
      // Subtracting the agent count from the maximum makes a wider reach sort first under "less
      // than": 3 agents give max-3, which is below max-2 for 2 agents. The candidate key comes
      // last and is unique, so the winner doesn't depend on the hash map's iteration order.
      return std::tuple(std::numeric_limits<std::uint64_t>::max() - e.second.agents, e.second.total_ms,
                        std::string_view(e.first));
    };
    if (!best || key(entry) < key(*best)) best = &entry;
  }
  if (!best) return std::nullopt;
  return best->first;
}

}  // namespace

PassingEvaluationIndex build_passed_index(std::span<const comparison::CandidateEvaluation> evaluations) {
  PassingEvaluationIndex index;
  for (const comparison::CandidateEvaluation& evaluation : evaluations) {
    const comparison::DirectReplaySummary* summary = evaluation.summary();
    // An evaluation without a summary counts as not passed and leaves no trace, not even an empty
    // list for its agent.
    if (!summary) continue;
    PassingEvaluation passing{evaluation.candidate_key, summary->total.median, summary->rss_growth_bytes};
    std::vector<PassingEvaluation>& list = index[evaluation.agent_key];
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const PassingEvaluation& kept) { return kept.candidate == passing.candidate; });
    // A repeated candidate replaces the kept entry in place only when strictly faster, so its
    // position, which later breaks ties, doesn't move. Totals of 40, 30 and 30 keep the second
    // evaluation.
    if (same == list.end()) {
      list.push_back(std::move(passing));
    } else if (passing.total_ms < same->total_ms) {
      *same = std::move(passing);
    }
  }
  return index;
}

std::vector<RouteRecommendation> recommend_routes(std::span<const comparison::OptimizationAgent> agents,
                                                  std::span<const comparison::CandidateEvaluation> evaluations) {
  const PassingEvaluationIndex index = build_passed_index(evaluations);
  std::vector<RouteRecommendation> result;

  gateway::RouteMap current;
  // Every agent gets an entry here, whether or not anything passed for it.
  for (const comparison::OptimizationAgent& agent : agents) current[agent.agent_key] = agent.current_provider_key;
  push_unique_recommendation(result,
                             combination("current", "Current session routes", current, RecommendationKind::Current));

  const gateway::RouteMap fastest = choose_routes(agents, index, SelectionMode::Fastest);
  // Equal sizes mean that each agent has a route, provided the agent keys are distinct. With no
  // agents the empty map passes this test but equals the current routes, so it isn't added twice.
  if (fastest.size() == agents.size()) {
    push_unique_recommendation(result,
                               combination("fastest-local", "Fastest passing configured candidate for every agent",
                                           fastest, RecommendationKind::FastestLocal));
  }
  gateway::RouteMap lowest = choose_routes(agents, index, SelectionMode::LowestMemory);
  if (lowest.size() == agents.size()) {
    push_unique_recommendation(result, combination("lowest-memory",
                                                   "Lowest observed Wexo OS-process RSS delta among passing candidates",
                                                   std::move(lowest), RecommendationKind::LowestMemory));
  }

  // Agents for which the shared candidate didn't pass keep their own fastest one. If an agent has
  // neither, the map stays short and the combination is not offered.
  if (const std::optional<std::string> shared = shared_candidate(index)) {
    gateway::RouteMap routes;
    for (const comparison::OptimizationAgent& agent : agents) {
      if (find_passing_evaluation(index, agent.agent_key, *shared)) {
        routes[agent.agent_key] = *shared;
      } else if (const auto own = fastest.find(agent.agent_key); own != fastest.end()) {
        routes[agent.agent_key] = own->second;
      }
    }
    if (routes.size() == agents.size()) {
      push_unique_recommendation(result,
                                 combination("shared-model", "Reuses the passing provider that covers the most agents",
                                             std::move(routes), RecommendationKind::SharedModel));
    }
  }

  // The agents of the fastest routes, slowest first.
  std::vector<std::pair<std::string, std::uint64_t>> slow;
  for (const auto& [agent, candidate] : fastest) {
    // The index is asked again because the route map holds only the candidate's key, not its time.
    if (const PassingEvaluation* evaluation = find_passing_evaluation(index, agent, candidate)) {
      slow.emplace_back(agent, evaluation->total_ms);
    }
  }
  std::sort(slow.begin(), slow.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  for (std::size_t i = 0; i < std::min(slow.size(), MAX_SLOW_AGENTS); ++i) {
    // The four combinations above and four alternatives fill the eight places exactly, so this
    // matters only if one of the limits changes.
    if (result.size() >= MAX_ROUTE_RECOMMENDATIONS) break;
    const std::string& agent = slow[i].first;
    // Every agent here came from the index, so at() finds it. The list is copied because sorting
    // must not disturb the index.
    std::vector<PassingEvaluation> ranked = index.at(agent);
    if (ranked.size() < 2) continue;
    // Stability keeps the earlier of equal times in front, matching the choice made for the
    // fastest routes, so the second entry is always a different candidate. For a=50, b=30, c=30
    // the fastest is b and the alternative is c.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const PassingEvaluation& a, const PassingEvaluation& b) { return a.total_ms < b.total_ms; });
    gateway::RouteMap routes = fastest;
    routes[agent] = ranked[1].candidate;
    // The number is the agent's rank among the slow ones, not a running count. If the slowest has
    // a single candidate, the first alternative offered can be "alternative-2".
    push_unique_recommendation(result,
                               combination(fmt::format("alternative-{}", i + 1),
                                           fmt::format("Second-fastest passing candidate for slow agent {}", agent),
                                           std::move(routes), RecommendationKind::Alternative));
  }
  return result;
}

}  // namespace wexo::optimization
