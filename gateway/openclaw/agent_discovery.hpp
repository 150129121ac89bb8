#pragma once
// OpenClaw agent discovery: the agents of an OpenClaw Gateway are the models of its OpenAI-compatible
// model list whose ids are "openclaw/<agent id>" or "openclaw:<agent id>".
//
//   WEXO_CO_TRY(auto agents, co_await discover_openclaw_agents(endpoint, token));

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "gateway/openclaw/local_endpoint.hpp"
#include "gateway/protocol/handshake.hpp"

namespace wexo::openclaw {

inline constexpr std::size_t MAX_DISCOVERED_OPENCLAW_AGENTS = 256;
inline constexpr std::size_t MAX_OPENCLAW_AGENT_NAME_CHARS = 128;
inline constexpr std::chrono::seconds kOpenClawDiscoveryTimeout{5};

// GET "/v1/models" (5 s, the token as bearer) and the agents of its answer. Failures, in order: the
// request's text; check_openclaw_response_status under "agent discovery"; a body that is not JSON
// "OpenClaw agent discovery is unavailable; enable gateway.http.endpoints.chatCompletions"; no agent
// "OpenClaw returned no agent models".
asio::awaitable<Result<std::vector<protocol::AgentDescriptor>, std::string>> discover_openclaw_agents(
    OpenClawEndpoint endpoint, std::optional<std::string> token);

// The agents of a model list: the elements of the object's "data" array, in order, until 256 agents
// are taken. An element counts when its trimmed "id" is "openclaw" followed by "/" or ":" and an agent
// id of 3 to 128 identifier bytes not taken before (the first wins); its name is the trimmed string
// "name" (the agent id when missing or blank), cut to 128 characters; metadata is {}. When nothing
// was taken but "openclaw" or "openclaw/default" was listed, the one fallback agent "default".
std::vector<protocol::AgentDescriptor> openclaw_agents_from_models(const Json& models);

}  // namespace wexo::openclaw
