/*
 * Counts coverage by building three sets of (agent, model) pairs, configured, tested and passing,
 * and deriving the totals from them. Evaluations are filtered against the configured set first, so
 * the other two are subsets of it. The sets hold views into the caller's strings and live only for
 * the call; the result owns copies.
 */
#include "gateway/comparison/candidate_coverage.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace wexo::comparison {

CandidateCoverage summarize_candidate_coverage(std::span<const std::string> models,
                                               std::span<const OptimizationAgent> agents,
                                               std::span<const CandidateEvaluation> evaluations) {
  using Pair = std::pair<std::string_view, std::string_view>;
  // Sets drop duplicates: one agent with models {a, a} gives configured_pairs 1 but
  // configured_models 2.
  std::set<Pair> configured;
  for (const auto& agent : agents) {
    for (const auto& model : models) configured.emplace(agent.agent_key, model);
  }
  std::set<Pair> tested;
  std::set<Pair> passing;
  for (const auto& evaluation : evaluations) {
    const Pair pair{evaluation.agent_key, evaluation.candidate_key};
    if (!configured.contains(pair)) continue;
    tested.insert(pair);
    if (evaluation.passed()) passing.insert(pair);
  }

  CandidateCoverage coverage;
  // Walks the lists, not the set, to keep their order; a repeated untested model is listed again.
  for (const auto& agent : agents) {
    for (const auto& model : models) {
      if (!tested.contains(Pair{agent.agent_key, model})) coverage.untested.emplace_back(agent.agent_key, model);
    }
  }
  coverage.configured_models = models.size();
  for (const auto& model : models) {
    // all_of is true for an empty agent list.
    const bool all_tested = std::all_of(agents.begin(), agents.end(), [&](const OptimizationAgent& agent) {
      return tested.contains(Pair{agent.agent_key, model});
    });
    if (all_tested) ++coverage.tested_models;
    const bool any_passed =
        std::any_of(passing.begin(), passing.end(), [&](const Pair& p) { return p.second == model; });
    if (any_passed) ++coverage.passed_models;
  }
  coverage.configured_pairs = configured.size();
  coverage.tested_pairs = tested.size();
  coverage.passing_pairs = passing.size();
  return coverage;
}

}  // namespace wexo::comparison
