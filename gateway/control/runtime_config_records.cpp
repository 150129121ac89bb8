/*
 * Decodes the agents roster and the runtime configuration; the record type given to the shared
 * decoder selects the fields and strictness.
 */
#include "gateway/control/runtime_config_records.hpp"

namespace wexo::control {

Result<GatewayRuntimeAgents, json::JsonError> parse_gateway_runtime_agents(std::string_view body) {
  return json::decode_record<GatewayRuntimeAgents>(body);
}

Result<GatewayRuntimeConfiguration, json::JsonError> parse_gateway_runtime_configuration(std::string_view body) {
  return json::decode_record<GatewayRuntimeConfiguration>(body);
}

}  // namespace wexo::control
