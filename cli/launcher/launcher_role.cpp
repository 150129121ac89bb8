/*
 * Combines two questions, whether the Server runs here and whether the Agent Gateway does, into
 * one role; the first failing check ends the decision with its error.
 */
#include "cli/launcher/launcher_role.hpp"

#include <variant>

#include "cli/config/validate.hpp"
#include "common/platform/env.hpp"
#include "gateway/server_address.hpp"

namespace wexo::cli {

Result<LauncherRole, std::string> decide_launcher_role(const LoadedConfig& loaded, bool server_only,
                                                       const std::optional<std::string>& deployment_mode,
                                                       const HostResolver& resolver) {
  const RuntimeConfig& config = loaded.config;
  // Asked before the --server-only branch, so a faulty Server configuration is reported in both
  // modes.
  WEXO_TRY(const bool server_here, hosts_server(config, deployment_mode, resolver));
  if (server_only) {
    if (!server_here) return unexpected(std::string("--server-only requires a configured local Server"));
    return LauncherRole::ServerOnly;
  }
  bool gateway_here = false;
  if (config.gateway) {
    WEXO_CHECK(validate_gateway_address(config.gateway->address, resolver));
    WEXO_TRY(const auto where, gateway::parse_component_address(config.gateway->address, resolver));
    // An address that parses to the other alternative is valid too, but leaves the gateway out of
    // this process.
    gateway_here = std::holds_alternative<SocketAddress>(where);
  }
  // With no local Server and a gateway on a local socket address, server_here is false and
  // gateway_here true, which gives GatewayOnly.
  if (server_here) return gateway_here ? LauncherRole::ServerAndGateway : LauncherRole::ServerOnly;
  return gateway_here ? LauncherRole::GatewayOnly : LauncherRole::RemoteMonitor;
}

Result<LauncherRole, std::string> decide_launcher_role(const LoadedConfig& loaded, bool server_only) {
  return decide_launcher_role(loaded, server_only, env_text("WEXO_DEPLOYMENT_MODE"), resolve_host);
}

}  // namespace wexo::cli
