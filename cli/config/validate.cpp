// Validation of a RuntimeConfig and the decision whether this process runs the Server.

#include <fmt/format.h>

#include "cli/config/runtime_config.hpp"
#include "cli/config/validate.hpp"
#include "common/platform/env.hpp"
#include "common/text/unicode.hpp"
#include "gateway/server_address.hpp"
#include "server/settings/authority_settings.hpp"
#include "server/settings/deployment_mode.hpp"

namespace wexo::cli {
namespace {

bool is_loopback_or_https_authority(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://localhost") || url.starts_with("http://127.0.0.1") ||
         url.starts_with("http://[::1]");
}

// The address must serve as the Agent Gateway's connect URL and, since the Server listens and the
// gateway runs at it, be nothing but an origin. `where` follows the key in messages (" in <file>").
Result<void, std::string> check_connect_address(std::string_view key, std::string_view where,
                                                const std::string& address, const HostResolver& resolver) {
  // Two separate checks: the first that a connect URL can be derived from the address, the second
  // that the address is nothing more than an origin. Both results are dropped, as only their
  // errors matter here.
  auto url = gateway::agent_gateway_connect_url(address, resolver);
  if (!url) return unexpected(fmt::format("{}{} is invalid: {}", key, where, url.error()));
  auto origin = gateway::parse_component_origin(address);
  if (!origin) return unexpected(fmt::format("{}{} is invalid: {}", key, where, origin.error()));
  return {};
}

// Only a file source names the path: /etc/wexo.toml gives " in /etc/wexo.toml", with the leading
// space, so that the text can follow the key directly. Otherwise the message has the key alone.
std::string where_text(const std::filesystem::path& path, ConfigSource source) {
  return source == ConfigSource::file ? " in " + path.string() : std::string();
}

}  // namespace

// The checks on the table's own values come first and the address, which is handed to the
// resolver, comes last. Only the first failure is reported.
Result<void, std::string> validate_server_config(const ServerRuntimeConfig& server, const HostResolver& resolver,
                                                 std::string_view where) {
  if (server.database_url && server.database_url_file) {
    return unexpected(std::string("server configuration can set database_url or database_url_file, not both"));
  }
  if (server.deployment_id.has_value() != server.authority.has_value()) {
    return unexpected(std::string("server deployment_id and authority must be configured together"));
  }
  // From here on both settings are present or both absent, so a set deployment_id means that
  // authority can be read too.
  if (server.deployment_id) {
    if (!server::validate_deployment_id(*server.deployment_id)) {
      return unexpected(std::string("server deployment_id is invalid"));
    }
    if (!is_loopback_or_https_authority(trim_whitespace(server.authority->url))) {
      return unexpected(std::string("server authority URL must use HTTPS, except on loopback"));
    }
  }
  return check_connect_address("server.address", where, server.address, resolver);
}

Result<void, std::string> validate_gateway_address(const std::string& address, const HostResolver& resolver,
                                                   std::string_view where) {
  return check_connect_address("gateway.address", where, address, resolver);
}

// Takes the configuration by value and hands it back with its contents unchanged when the checks
// pass, so a caller gets a RuntimeConfig out only after validation.
Result<RuntimeConfig, std::string> validate_runtime_config(const std::filesystem::path& path, RuntimeConfig config,
                                                           const HostResolver& resolver, ConfigSource source) {
  // The order of these two tests picks the message: with neither part the path is named as
  // configuring nothing, with a gateway alone the need for a Server is named. Past both,
  // config.server is set.
  if (!config.server && !config.gateway) {
    return unexpected(
        fmt::format("Wexo runtime configuration {} must configure server, gateway, or both", path.string()));
  }
  if (!config.server) {
    return unexpected(std::string("an Agent Gateway requires a configured Wexo Server"));
  }
  const std::string where = where_text(path, source);
  WEXO_CHECK(validate_server_config(*config.server, resolver, where));
  if (config.gateway) WEXO_CHECK(validate_gateway_address(config.gateway->address, resolver, where));
  return config;
}

Result<bool, std::string> hosts_server(const RuntimeConfig& config, const std::optional<std::string>& deployment_mode,
                                       const HostResolver& resolver) {
  if (config.server) {
    WEXO_CHECK(validate_server_config(*config.server, resolver));
    WEXO_TRY(const auto address, gateway::parse_component_address(config.server->address, resolver));
    // A local address settles the question before the deployment mode is parsed, so an invalid
    // mode isn't reported in that case.
    if (std::holds_alternative<SocketAddress>(address)) return true;
  }
  // Reached with a remote server address or with no server table at all; then only the self-hosted
  // mode makes this process the host.
  WEXO_TRY(const server::DeploymentMode mode, server::parse_deployment_mode(deployment_mode));
  return mode == server::DeploymentMode::self_hosted;
}

Result<void, std::string> ServerRuntimeConfig::validate() const { return validate_server_config(*this, resolve_host); }

Result<void, std::string> validate_gateway_address(const std::string& address) {
  return validate_gateway_address(address, resolve_host);
}

Result<RuntimeConfig, std::string> RuntimeConfig::validate(const std::filesystem::path& path, RuntimeConfig config) {
  return validate_runtime_config(path, std::move(config), resolve_host);
}

Result<bool, std::string> RuntimeConfig::hosts_server() const {
  // The cli:: qualifier is needed: inside this member the plain name would find the member itself
  // and hide the free function.
  return cli::hosts_server(*this, env_text("WEXO_DEPLOYMENT_MODE"), resolve_host);
}

}  // namespace wexo::cli
