/*
 * Normalizes and checks agent and endpoint definitions in place, stopping at the first error. Both
 * checks pass capabilities through normalize_capability, so lists_capability can compare them as
 * plain strings. A definition that fails may already be partly normalized.
 */
#include "runtime/definition_checks.hpp"

#include "common/text/unicode.hpp"
#include "runtime/manifest/limits.hpp"
#include "runtime/manifest/validation.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wexo::runtime {

std::string normalize_capability(std::string_view capability) {
  std::string out(trim_whitespace(capability));
  for (char& c : out) {
    // Only A to Z change, so bytes of non-ASCII letters stay as they are: " Chat.Send " becomes
    // "chat.send".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<void, RuntimeError> check_agent_definition(AgentDefinition& agent) {
  WEXO_CHECK(validate_portable_identifier("agent", agent.id));
  WEXO_CHECK(validate_portable_identifier("provider", agent.provider));
  if (trim_whitespace(agent.name).empty() || agent.capabilities.empty()) {
    return unexpected(invalid_definition("agent name and at least one capability are required"));
  }
  for (std::string& capability : agent.capabilities) {
    capability = normalize_capability(capability);
    WEXO_CHECK(validate_portable_identifier("capability", capability));
  }
  // Sorting puts equal names side by side, which std::unique needs: {"b", "A", "a"} is now {"a",
  // "a", "b"} and ends as {"a", "b"}.
  std::sort(agent.capabilities.begin(), agent.capabilities.end());
  agent.capabilities.erase(std::unique(agent.capabilities.begin(), agent.capabilities.end()), agent.capabilities.end());
  return {};
}

Result<void, RuntimeError> check_endpoint_definition(EndpointDefinition& endpoint) {
  WEXO_CHECK(validate_portable_identifier("endpoint", endpoint.name));
  WEXO_CHECK(validate_portable_identifier("agent", endpoint.agent));
  endpoint.capability = normalize_capability(endpoint.capability);
  WEXO_CHECK(validate_portable_identifier("capability", endpoint.capability));
  // Both bounds are allowed; a timeout of 0 is refused and does not mean "no limit".
  if (endpoint.timeout_ms < 1 || endpoint.timeout_ms > MAX_ENDPOINT_TIMEOUT_MS) {
    return unexpected(
        invalid_definition(fmt::format("endpoint timeout must be between 1 and {} ms", MAX_ENDPOINT_TIMEOUT_MS)));
  }
  return {};
}

bool lists_capability(const AgentDefinition& agent, const std::string& capability) {
  // An exact comparison: "Chat" does not match a listed "chat", so normalize the argument first.
  return std::find(agent.capabilities.begin(), agent.capabilities.end(), capability) != agent.capabilities.end();
}

}  // namespace wexo::runtime
