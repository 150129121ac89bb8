#pragma once
// The checks an agent and an endpoint definition pass before they are registered, shared by the
// runtime's registry and by single provider calls made without one. Each normalizes its definition
// in place and fails with the error registration reports; the registry-level checks (the agent's
// provider and the endpoint's agent registered, the capability listed) stay with the caller.

#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/manifest/model.hpp"

#include <string>
#include <string_view>

namespace wexo::runtime {

// Trimmed of Unicode white space at both ends, ASCII letters lower-cased.
std::string normalize_capability(std::string_view capability);

// The id and provider are portable identifiers, the name is not blank, there is at least one
// capability; the capabilities are normalized, each a portable identifier, sorted and unique.
Result<void, RuntimeError> check_agent_definition(AgentDefinition& agent);

// The name and agent are portable identifiers; the capability, normalized, is one too; the timeout
// is within 1..MAX_ENDPOINT_TIMEOUT_MS.
Result<void, RuntimeError> check_endpoint_definition(EndpointDefinition& endpoint);

// True when the agent lists the capability (both as the checks above normalized them).
bool lists_capability(const AgentDefinition& agent, const std::string& capability);

}  // namespace wexo::runtime
