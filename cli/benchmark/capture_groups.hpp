#pragma once
// The captures of a comparison grouped by agent, and the corpus agents they make.
//
//   CaptureGroups groups = group_captures_by_agent(captures);   // captures in corpus order
//   std::vector<comparison::OptimizationAgent> agents = optimization_agents(groups);

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "cli/monitor/capture_records.hpp"
#include "gateway/comparison/optimization_records.hpp"

namespace wexo::benchmark {

using CaptureRef = std::reference_wrapper<const cli::AdmittedCapture>;
// Agent key -> its captures in corpus order; groups in key order.
using CaptureGroups = std::map<std::string, std::vector<CaptureRef>>;

CaptureGroups group_captures_by_agent(std::span<const cli::AdmittedCapture> captures);

// One agent per group, in key order: its distinct capability kinds, sorted, joined with " + ", and
// the provider of its capture with the largest admission sequence (the later one on a tie).
std::vector<comparison::OptimizationAgent> optimization_agents(const CaptureGroups& groups);

}  // namespace wexo::benchmark
