/*
 * Activates a route combination after checking it against the current corpus. Captures are first
 * grouped by agent, then the agents of the corpus and of the combination must match exactly, and
 * each chosen provider must support the capabilities captured for its agent. The first mismatch is
 * returned as a message and leaves the active routes untouched.
 */
#include "cli/monitor/route_activation.hpp"

#include <map>
#include <vector>

#include <fmt/core.h>

namespace wexo::cli {
namespace {

// Route agent id -> its admitted captures in corpus order.
using CapturesByAgent = std::map<std::string, std::vector<const AdmittedCapture*>, std::less<>>;

// The result points into `admitted`, so it must not outlive that container or a change to it.
CapturesByAgent captures_by_agent(const AdmittedCaptures& admitted) {
  CapturesByAgent agents;
  for (const auto& [route_key, capture] : admitted) agents[capture.route_agent_id].push_back(&capture);
  return agents;
}

Result<void, std::string> check_routes(const CorpusContents& corpus, const gateway::RouteMap& routes) {
  if (routes.empty()) return unexpected(std::string("route combination must contain at least one route"));
  const CapturesByAgent agents = captures_by_agent(corpus.admitted);
  // Checks one direction, the loop below the other: with captures for agents a and b, routes for a
  // alone fail on b, and routes for a, b and c fail on c.
  for (const auto& [agent, captures] : agents) {
    if (!routes.contains(agent)) {
      return unexpected(fmt::format("route {} is missing; rerun Optimize for the current corpus", agent));
    }
  }
  for (const auto& [agent, provider_key] : routes) {
    const auto captured = agents.find(agent);
    if (captured == agents.end()) {
      return unexpected(fmt::format("route {} is no longer in the successful request corpus", agent));
    }
    const auto provider = corpus.providers.find(provider_key);
    if (provider == corpus.providers.end()) {
      return unexpected(fmt::format("configured provider {} is unavailable", provider_key));
    }
    for (const AdmittedCapture* capture : captured->second) {
      if (!provider->second.replay_capabilities.contains(capture->capability)) {
        return unexpected(
            fmt::format("provider {} does not support {} for route {}", provider_key, capture->capability, agent));
      }
    }
  }
  return {};
}

}  // namespace

Result<std::uint64_t, std::string> activate_combination(const OptimizationHandle& handle,
                                                        const optimization::RouteRecommendation& combination) {
  // Check and replacement share one read callback, so the routes are replaced while the contents
  // they were checked against are still being read.
  return handle.corpus->read([&](const CorpusContents& corpus) -> Result<std::uint64_t, std::string> {
    if (auto checked = check_routes(corpus, combination.routes); !checked)
      return unexpected(std::move(checked).error());
    return handle.route_overrides->replace_active(combination.routes);
  });
}

}  // namespace wexo::cli
