#pragma once
// How far the direct replays of an optimization run covered the configured (agent, model) pairs.
//
//   CandidateCoverage coverage = summarize_candidate_coverage(models, agents, evaluations);
//   if (!coverage.untested.empty()) { /* the comparison is not exhaustive */ }

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gateway/comparison/optimization_records.hpp"

namespace wexo::comparison {

struct CandidateCoverage {
  // Configured pairs without any evaluation: agents in list order, models in list order within each.
  std::vector<std::pair<std::string, std::string>> untested;  // (agent key, model)
  std::size_t configured_models = 0;                          // length of the model list, duplicates included
  std::size_t tested_models = 0;  // models evaluated for every agent (all of them without agents)
  std::size_t passed_models = 0;  // models with a passing evaluation for some agent
  std::size_t configured_pairs = 0;
  std::size_t tested_pairs = 0;
  std::size_t passing_pairs = 0;

  friend bool operator==(const CandidateCoverage&, const CandidateCoverage&) = default;
};

// Reads the agents' keys and the evaluations' pairs and outcomes. Evaluations of pairs that are not configured (an unknown agent or model) are ignored. Texts
// compare byte for byte.
CandidateCoverage summarize_candidate_coverage(std::span<const std::string> models,
                                               std::span<const OptimizationAgent> agents,
                                               std::span<const CandidateEvaluation> evaluations);

}  // namespace wexo::comparison
