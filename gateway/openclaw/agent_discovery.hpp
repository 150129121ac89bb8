#pragma once
// OpenClaw agent discovery: the agents of an OpenClaw Gateway are the models of its OpenAI-compatible
// model list whose ids are "openclaw/<agent id>" or "openclaw:<agent id>".
//
//   WEXO_CO_TRY(auto agents, co_await discover_openclaw_agents(endpoint, token));

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "gateway/openclaw/local_endpoint.hpp"
#include "gateway/protocol/handshake.hpp"

namespace wexo::openclaw {

inline constexpr std::size_t MAX_DISCOVERED_OPENCLAW_AGENTS = 256;
inline constexpr std::size_t MAX_OPENCLAW_AGENT_NAME_CHARS = 128;
inline constexpr std::chrono::seconds kOpenClawDiscoveryTimeout{5};

inline constexpr std::string_view kOpenClawDiscoveryUnavailable =
    "OpenClaw agent discovery is unavailable; enable gateway.http.endpoints.chatCompletions";

// GET "/v1/models" (the token as bearer) and the agents of its answer, all within 5 s. A 503 with a
// "Retry-After" is asked again after the wait of discovery_retry.hpp while the 5 s allow it. Failures,
// in order: the request's text; 404 (the gateway's OpenAI-compatible endpoints are switched off) and a
// body that is not JSON kOpenClawDiscoveryUnavailable; check_openclaw_response_status under
// "agent discovery"; no agent "OpenClaw returned no agent models". Each model skipped for its agent id
// is logged once at WARN on "wexo::openclaw" with `agent_id` and the `rule` it broke. The 5 s and the
// waits are measured on `clock`; each request is bounded by what is left of the 5 s.
asio::awaitable<Result<std::vector<protocol::AgentDescriptor>, std::string>> discover_openclaw_agents(
    OpenClawEndpoint endpoint, std::optional<std::string> token, async::Clock& clock = async::SystemClock::instance());

// An agent id of the model list that the identifier rule refuses, and the part of the rule it broke.
struct RefusedOpenClawAgent {
  std::string agent_id;
  std::string_view rule;
  bool operator==(const RefusedOpenClawAgent&) const = default;
};

struct OpenClawModelAgents {
  std::vector<protocol::AgentDescriptor> agents;
  std::vector<RefusedOpenClawAgent> refused;  // in list order, each agent id once
};

// The agents of a model list: the elements of the object's "data" array, in order, until 256 agents
// are taken. An element counts when its trimmed "id" is "openclaw" followed by "/" or ":" and an agent
// id of 3 to 128 identifier bytes not taken before (the first wins); its name is the trimmed string
// "name" (the agent id when missing or blank), cut to 128 characters; metadata is {}. When nothing
// was taken but "openclaw" or "openclaw/default" was listed, the one fallback agent "default".
std::vector<protocol::AgentDescriptor> openclaw_agents_from_models(const Json& models);
// The same agents, and the agent ids among the entries looked at that the identifier rule refused.
OpenClawModelAgents read_openclaw_model_agents(const Json& models);

}  // namespace wexo::openclaw
