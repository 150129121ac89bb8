#pragma once
// Which roles a plain run of the program plays here, decided once from the configuration, the
// deployment mode and --server-only, before anything starts.

#include <optional>
#include <string>

#include "cli/config/runtime_config.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"

namespace wexo::cli {

enum class LauncherRole {
  ServerAndGateway,  // the Server and the configured Agent Gateway run here
  ServerOnly,        // the Server runs here, no Agent Gateway does
  GatewayOnly,       // only the Agent Gateway runs here; its Server is elsewhere
  RemoteMonitor,     // neither runs here: the configured Server is watched from here
};

// --server-only: hosts_server's error, or false as "--server-only requires a configured local
// Server", else ServerOnly without looking at gateway.address. Otherwise hosts_server first (a bad
// server.address or deployment mode is reported before a bad gateway.address), then
// gateway.address: absent means no gateway here; else validate_gateway_address and
// parse_component_address (their error texts), a local socket address meaning the gateway runs here.
Result<LauncherRole, std::string> decide_launcher_role(const LoadedConfig& loaded, bool server_only,
                                                       const std::optional<std::string>& deployment_mode,
                                                       const HostResolver& resolver);

// The same with WEXO_DEPLOYMENT_MODE and the system resolver.
Result<LauncherRole, std::string> decide_launcher_role(const LoadedConfig& loaded, bool server_only);

}  // namespace wexo::cli
