// The Server's start-up settings from the loaded configuration and the environment.

#include <fmt/format.h>

#include "cli/config/derived_settings.hpp"
#include "cli/config/validate.hpp"
#include "common/platform/env.hpp"
#include "common/text/debug_quote.hpp"
#include "common/text/unicode.hpp"
#include "gateway/server_address.hpp"

namespace wexo::cli {
namespace {

constexpr std::string_view kDatabaseFileName = "wexo.sqlite";
constexpr std::string_view kGeneratedTlsScheme = "https://";

// Chooses the socket to listen on from the parsed public address and the deployment mode in
// `base`. `configured` is the address as written and serves only the error message.
Result<SocketAddress, std::string> listen_address(const server::ServerConfig& base,
                                                  const gateway::ComponentAddress& address,
                                                  const std::string& configured) {
  const SocketAddress* local = std::get_if<SocketAddress>(&address);
  if (base.deployment_mode == server::DeploymentMode::self_hosted) {
    const std::uint16_t port = local ? local->port : base.listen_address.port;
    return SocketAddress{boost::asio::ip::address_v4::any(), port};
  }
  if (!local) {
    return unexpected(fmt::format(
        "server.address {} is remote; only a self-hosted Wexo Server process can serve a remote public address",
        debug_quote(configured)));
  }
  return *local;
}

}  // namespace

std::filesystem::path config_folder(const std::filesystem::path& config_path) {
  const std::filesystem::path parent = config_path.parent_path();
  // A bare file name such as wexo.toml has an empty parent, which stands for the working
  // directory.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::filesystem::path server_secrets_folder(const std::filesystem::path& config_path) {
  std::string stem = config_path.stem().string();
  // The stem keeps configurations in one folder apart: /etc/wexo/dev.toml gives
  // /etc/wexo/dev-server-secrets. Files whose stem is empty or not valid UTF-8 share
  // config-server-secrets.
  if (stem.empty() || !is_valid_utf8(stem)) stem = "config";
  return config_folder(config_path) / fmt::format("{}-server-secrets", stem);
}

Result<std::string, std::string> resolve_database_url(const ServerRuntimeConfig& server,
                                                      const std::filesystem::path& config_path,
                                                      const HostResolver& resolver) {
  // Validation refuses a table with both database_url and database_url_file, so the order of the
  // tests below can't hide a second setting.
  WEXO_CHECK(validate_server_config(server, resolver));
  if (server.database_url) {
    const std::string_view url = trim_whitespace(*server.database_url);
    // A blank value is an error and doesn't fall through to the SQLite default.
    if (url.empty()) return unexpected(std::string("server database_url must not be empty"));
    return std::string(url);
  }
  if (server.database_url_file) {
    const std::string path = server.database_url_file->string();
    auto content = read_text_file(path);
    if (!content) {
      return unexpected(fmt::format("server database_url_file {} could not be read: {}", path, content.error()));
    }
    const std::string_view url = trim_whitespace(*content);
    if (url.empty()) return unexpected(fmt::format("server database_url_file {} is empty", path));
    return std::string(url);
  }
  return fmt::format("sqlite://{}", (config_folder(config_path) / kDatabaseFileName).string());
}

Result<server::AccessTokenAuthoritySettings, std::string> authority_setting(const ServerRuntimeConfig& server) {
  if (!server.authority || !server.deployment_id) {
    return unexpected(std::string("server deployment_id and authority must be configured together"));
  }
  server::AccessTokenAuthoritySettings settings{server.authority->url, *server.deployment_id};
  WEXO_CHECK(server::validate_access_token_authority(settings));
  return settings;
}

Result<server::ServerConfig, std::string> server_settings(const LoadedConfig& loaded, const HostResolver& resolver) {
  if (!loaded.config.server) {
    return unexpected(fmt::format("{} does not configure a Wexo Server", loaded.path.string()));
  }
  const ServerRuntimeConfig& table = *loaded.config.server;
  WEXO_CHECK(validate_server_config(table, resolver));
  WEXO_TRY(const gateway::ComponentAddress address, gateway::parse_component_address(table.address, resolver));
  const SocketAddress* local = std::get_if<SocketAddress>(&address);

  const bool mode_set = env_text(std::string(server::kDeploymentModeVariable)).has_value();
  const bool lan_address = local && !is_loopback_address(local->address);
  WEXO_TRY(server::ServerConfig config, lan_address && !mode_set ? server::ServerConfig::from_env_with_secrets_dir(
                                                                       server_secrets_folder(loaded.path))
                                                                 : server::ServerConfig::from_env());
  WEXO_CHECK(config.set_service_version(server::kServerVersion));
  // Has to follow the load from the environment, since the deployment mode in `config` decides
  // whether a remote address is accepted.
  WEXO_TRY(const SocketAddress listen, listen_address(config, address, table.address));
  WEXO_CHECK(config.set_listen_address(listen));
  WEXO_CHECK(config.set_api_address(table.address));
  if (table.dashboard) WEXO_CHECK(config.set_dashboard_address(table.dashboard->address));
  const std::string_view leading_trimmed = trim_whitespace(table.address);
  // Only an address that resolved to a local socket switches this on; a remote https address
  // leaves the TLS settings as loaded.
  if (local && leading_trimmed.starts_with(kGeneratedTlsScheme)) {
    WEXO_CHECK(config.use_generated_tls());
  }
  WEXO_TRY(const std::string database_url, resolve_database_url(table, loaded.path, resolver));
  WEXO_CHECK(config.set_database_url(database_url));
  WEXO_TRY(auto extensions, resolve_runtime_extensions(table.runtime_extensions, loaded.path));
  WEXO_CHECK(config.set_runtime_extensions(std::move(extensions)));
  // The validation above has made sure that deployment_id is set whenever authority is.
  if (table.authority) {
    WEXO_TRY(auto authority, authority_setting(table));
    WEXO_CHECK(config.set_access_token_authority(std::move(authority)));
  }
  return config;
}

}  // namespace wexo::cli
