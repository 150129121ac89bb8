#include "cli/benchmark/capture_groups.hpp"

#include <set>

#include <fmt/format.h>

namespace wexo::benchmark {

CaptureGroups group_captures_by_agent(std::span<const cli::AdmittedCapture> captures) {
  CaptureGroups groups;
  for (const cli::AdmittedCapture& capture : captures) groups[capture.route_agent_id].emplace_back(capture);
  return groups;
}

std::vector<comparison::OptimizationAgent> optimization_agents(const CaptureGroups& groups) {
  std::vector<comparison::OptimizationAgent> agents;
  for (const auto& [key, captures] : groups) {
    std::set<std::string> kinds;
    const cli::AdmittedCapture* latest = nullptr;
    for (const cli::AdmittedCapture& capture : captures) {
      kinds.insert(capture.capability);
      if (!latest || capture.sequence >= latest->sequence) latest = &capture;
    }
    agents.push_back(comparison::OptimizationAgent{key, fmt::format("{}", fmt::join(kinds, " + ")),
                                                   latest ? latest->detail : std::string()});
  }
  return agents;
}

}  // namespace wexo::benchmark
