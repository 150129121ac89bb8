#include "server/api/models/status_models.hpp"

namespace wexo::server::api {

ServerHealth server_health_body(const ServerConfig& config) {
  ServerHealth health;
  health.version = config.version;
  return health;
}

ServerStatus server_status_body(const ServerConfig& config, std::uint64_t connected_gateways) {
  ServerStatus status;
  status.version = config.version;
  status.mode = config.deployment_mode;
  status.agent_gateways = connected_gateways;
  status.dashboard_url = config.public_dashboard_url;
  return status;
}

}  // namespace wexo::server::api
