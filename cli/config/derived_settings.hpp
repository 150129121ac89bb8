#pragma once
// The start-up settings the launcher derives from the loaded configuration: the Server's
// ServerConfig (environment combined with the [server] table) and the Agent Gateway's
// GatewaySettings ([gateway] and [server] tables). Both re-run the configuration checks on the
// tables they use; every failure is one text and leaves nothing behind.
//
//   WEXO_TRY(server::ServerConfig server, server_settings(loaded));
//   WEXO_TRY(GatewaySettings gateway, gateway_settings(loaded));
//
// The variants taking a HostResolver exist for tests; the others use the system resolver. The
// environment is the process's own.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/config/runtime_config.hpp"
#include "common/bytes.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/runtime_extension/runtime_extension.hpp"
#include "server/settings/authority_settings.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::cli {

// The local App of a Server run by this process, which a co-located Agent Gateway joins.
struct LocalAppTarget {
  Uuid app_id;         // the App's row id
  Uuid deployment_id;  // its primary deployment
  bool operator==(const LocalAppTarget&) const = default;
};

// The Agent Gateway's start-up settings.
struct GatewaySettings {
  std::string server_address;                 // server.address as written
  std::string profile;                        // the run's profile, or "default"
  std::optional<Bytes> server_certificate;    // DER of the local Server to pin (set_server_certificate)
  std::optional<std::string> app_id;          // the legacy App id
  std::optional<std::string> app_scope;       // "<profile>:app:<App id>" when there is an App id
  std::optional<std::string> pending_app_id;  // the App id again, for the Agent Gateway task
  bool server_is_remote = false;              // server.address is not an address of this machine
  // Set by the launcher once it has prepared the local App of a Server in this process; none here.
  std::optional<LocalAppTarget> local_app;

  bool operator==(const GatewaySettings&) const = default;
};

// The configuration folder of a configuration file: its parent folder, or "." when it has none.
std::filesystem::path config_folder(const std::filesystem::path& config_path);

// The secrets folder of a self-hosted Server started from `config_path`: "<stem>-server-secrets" in
// the configuration folder (~/.wexo/config-server-secrets for ~/.wexo/config.toml); a missing,
// empty or non-UTF-8 stem counts as "config".
std::filesystem::path server_secrets_folder(const std::filesystem::path& config_path);

// In order, the first error returned: a [server] table ("<path> does not configure a Wexo
// Server"); its checks; server.address classified (parse_component_address); the base settings:
// from_env_with_secrets_dir when the address is local but not loopback and WEXO_DEPLOYMENT_MODE is
// not set at all, else from_env; the version 0.1.12; the listen address (self-hosted: 0.0.0.0 with
// the local address's port, or the base port for a remote address; local: a remote address is
// "server.address \"...\" is remote; only a self-hosted Wexo Server process can serve a remote
// public address", else the local address); the API address; the dashboard address; generated TLS
// for a local https:// address; the database URL; the runtime extensions; the authority.
Result<server::ServerConfig, std::string> server_settings(const LoadedConfig& loaded,
                                                          const HostResolver& resolver = resolve_host);

// In order: a [gateway] table ("<path> does not configure an Agent Gateway"), gateway.address
// checked, a [server] table ("an Agent Gateway requires a configured Wexo Server"), its checks and
// server.address classified; then the record (profile "default" without one).
Result<GatewaySettings, std::string> gateway_settings(const LoadedConfig& loaded,
                                                      const HostResolver& resolver = resolve_host);

// The [server] table checked, then: database_url trimmed ("server database_url must not be
// empty"); else database_url_file as configured (relative to the working folder) read whole and
// trimmed ("server database_url_file <path> could not be read: <error>", "... is empty"); else
// "sqlite://<configuration folder>/wexo.sqlite".
Result<std::string, std::string> resolve_database_url(const ServerRuntimeConfig& server,
                                                      const std::filesystem::path& config_path,
                                                      const HostResolver& resolver = resolve_host);

// One configured extension: the manifest path (absolute, or relative to `config_dir`) read and
// parsed, the credential resolved, then RuntimeExtension::from_config.
Result<gateway::RuntimeExtension, std::string> load_configured_runtime_extension(
    const RuntimeExtensionConfig& entry, const std::filesystem::path& config_dir);

// Every configured extension in order with the folder of `config_path`; the first error wins.
Result<std::vector<gateway::RuntimeExtension>, std::string> resolve_runtime_extensions(
    const std::vector<RuntimeExtensionConfig>& entries, const std::filesystem::path& config_path);

// server.authority.url and server.deployment_id (both present), checked as the environment's are.
Result<server::AccessTokenAuthoritySettings, std::string> authority_setting(const ServerRuntimeConfig& server);

}  // namespace wexo::cli
