// The Agent Gateway's start-up settings from the loaded configuration.

#include <fmt/format.h>

#include "cli/config/derived_settings.hpp"
#include "cli/config/validate.hpp"
#include "gateway/server_address.hpp"

namespace wexo::cli {

namespace {
constexpr std::string_view kDefaultProfileLabel = "default";
}  // namespace

Result<GatewaySettings, std::string> gateway_settings(const LoadedConfig& loaded, const HostResolver& resolver) {
  const RuntimeConfig& config = loaded.config;
  if (!config.gateway) {
    return unexpected(fmt::format("{} does not configure an Agent Gateway", loaded.path.string()));
  }
  WEXO_CHECK(validate_gateway_address(config.gateway->address, resolver));
  if (!config.server) return unexpected(std::string("an Agent Gateway requires a configured Wexo Server"));
  WEXO_CHECK(validate_server_config(*config.server, resolver));
  WEXO_TRY(const gateway::ComponentAddress address, gateway::parse_component_address(config.server->address, resolver));

  GatewaySettings settings;
  settings.server_address = config.server->address;
  settings.profile = loaded.profile.value_or(std::string(kDefaultProfileLabel));
  settings.app_id = config.app_id;
  settings.pending_app_id = config.app_id;
  if (config.app_id) settings.app_scope = fmt::format("{}:app:{}", settings.profile, *config.app_id);
  settings.server_is_remote = std::holds_alternative<gateway::RemoteAddress>(address);
  return settings;
}

}  // namespace wexo::cli
