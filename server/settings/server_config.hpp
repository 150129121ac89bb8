#pragma once
// ServerConfig: the one record of settings the Server runs with. Built once at start-up from the
// environment (each text setting also from a <NAME>_FILE file), optionally with a secrets folder,
// then adjusted from the configuration file through the checked setters, then shared read-only.
//
//   WEXO_TRY(ServerConfig config, ServerConfig::from_env());
//   WEXO_CHECK(config.set_listen_address(*parse_socket_address("0.0.0.0:6790")));
//
// Every failure is one message text that names the setting; a failing setter changes nothing.
// In local mode a secret that is not given takes the installation's generated local secret from
// ~/.wexo/local-secrets/ (shared with the local Agent Gateway); nothing is built into the program.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/env.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"
#include "gateway/runtime_extension/runtime_extension.hpp"
#include "server/settings/authority_settings.hpp"
#include "server/settings/deployment_mode.hpp"

namespace wexo::server {

inline constexpr std::string_view kServerVersion = "0.1.12";

// The Server's own certificate files in the home folder, named after its public address.
struct GeneratedTlsPaths {
  std::filesystem::path certificate_pem;
  std::filesystem::path private_key_pem;
  std::filesystem::path certificate_der_b64;
  bool operator==(const GeneratedTlsPaths&) const = default;
};

struct ServerConfig {
  std::string version{kServerVersion};
  std::string database_url;                   // "sqlite://<home>/wexo.sqlite" until set_database_url
  std::string admin_key;                      // WEXO_ADMIN_KEY[_FILE]
  std::string agent_gateway_bootstrap_token;  // WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN[_FILE]
  // The bootstrap token is the installation's own, generated into ~/.wexo/local-secrets/ (not given).
  bool agent_gateway_bootstrap_token_generated = false;
  std::string api_key_pepper;       // WEXO_API_KEY_PEPPER[_FILE]
  std::string provider_secret_key;  // WEXO_PROVIDER_SECRET_KEY[_FILE]
  std::filesystem::path home_dir;   // ~/.wexo
  // ~/.wexo/local-secrets held files before this start generated any: an installation that ran before.
  bool local_secrets_existed = false;
  std::vector<gateway::RuntimeExtension> runtime_extensions;     // ids unique, configuration order
  std::optional<std::filesystem::path> providers_registry_path;  // ~/.wexo/providers.json when it existed
  std::optional<AccessTokenAuthoritySettings> access_token_authority;
  std::optional<std::string> server_address;        // the public API address (server.address), no trailing "/"
  std::optional<std::string> public_dashboard_url;  // WEXO_PUBLIC_DASHBOARD_URL, no trailing "/"
  std::optional<std::string> dashboard_address;     // host:port of the proxied dashboard
  std::optional<GeneratedTlsPaths> generated_tls;
  std::chrono::milliseconds request_timeout{30000};     // WEXO_REQUEST_TIMEOUT_MS, 500..120000
  std::chrono::milliseconds heartbeat_interval{15000};  // WEXO_HEARTBEAT_INTERVAL_MS, 1000..60000
  std::chrono::seconds guest_ttl{604800};
  SocketAddress listen_address{boost::asio::ip::make_address_v4("127.0.0.1"), 6790};
  std::size_t agent_gateway_queue_capacity = 256;  // WEXO_AGENT_GATEWAY_QUEUE_CAPACITY, 8..4096
  std::uint32_t database_max_connections = 10;     // WEXO_DATABASE_MAX_CONNECTIONS, 1..100
  // WEXO_MAX_CONNECTIONS, 16..1000000: open client connections at most, gateway sessions included.
  // The listener keeps the cap at half the descriptor limit or less, which leaves the other half for
  // the database, the upstream calls of the connections and the files.
  std::uint32_t max_connections = 1024;
  // WEXO_REQUEST_BODY_BUDGET_MB, 32..65536: MiB of request bodies being read and handled at once,
  // over every connection; a body past it is answered 503 with "Retry-After: 1".
  std::uint32_t request_body_budget_mb = 256;
  std::uint32_t guest_capacity = 10000;
  DeploymentMode deployment_mode = DeploymentMode::local;
  bool access_token_authority_configured = false;
  // WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES: provider connections may reach loopback and private
  // addresses; by default true in local mode, false in self-hosted mode.
  bool allow_private_provider_addresses = true;

  // From the process environment. Reads, first failure returned: WEXO_DEPLOYMENT_MODE; the four
  // secrets; the home folder; providers.json and the default database URL; the access-token
  // authority; WEXO_PUBLIC_DASHBOARD_URL; WEXO_DATABASE_MAX_CONNECTIONS (10, 1..100),
  // WEXO_REQUEST_TIMEOUT_MS (30000, 500..120000), WEXO_HEARTBEAT_INTERVAL_MS (15000, 1000..60000),
  // WEXO_AGENT_GATEWAY_QUEUE_CAPACITY (256, 8..4096), WEXO_MAX_CONNECTIONS (1024, 16..1000000),
  // WEXO_REQUEST_BODY_BUDGET_MB (256, 32..65536),
  // WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES; then the dashboard URL is checked.
  static Result<ServerConfig, std::string> from_env();
  // ensure_secret_files(folder), then from_env reading through secrets_folder_lookup: the mode
  // defaults to self-hosted and each secret to its file there, unless the environment says otherwise.
  static Result<ServerConfig, std::string> from_env_with_secrets_dir(const std::filesystem::path& folder);
  // from_env with the variables taken from `lookup` (the home folder still comes from HOME).
  static Result<ServerConfig, std::string> from_lookup(const EnvLookup& lookup);

  // Self-hosted: any address. Local: 127.0.0.0/8 or ::1 only, else "local deployments require a
  // loopback server listen address".
  Result<void, std::string> set_listen_address(const SocketAddress& address);
  // generated_tls := server-<T>-cert.pem, server-<T>-key.pem, server-<T>-cert.der.b64 in home_dir,
  // T the first 8 bytes of SHA-256(server_address) in hex. Without server_address:
  // "generated server TLS requires server.address".
  Result<void, std::string> use_generated_tls();
  // Trimmed; empty: "server database URL must not be empty".
  Result<void, std::string> set_database_url(std::string_view url);
  // The first id seen twice: "runtime extension <id> is configured more than once".
  Result<void, std::string> set_runtime_extensions(std::vector<gateway::RuntimeExtension> extensions);
  // Present settings are checked as the environment's are; none clears the authority.
  Result<void, std::string> set_access_token_authority(std::optional<AccessTokenAuthoritySettings> settings);
  // The public API address: an absolute URL ("server URL is invalid: <reason>") with a host ("server
  // API address must include a host"), https or http to a loopback host ("server API address must
  // use HTTPS except on loopback and include a host"), only an origin ("server API address must be
  // an origin without credentials, a path, query, or fragment"). Stored trimmed, without trailing "/".
  Result<void, std::string> set_api_address(std::string_view address);
  // A host and an explicit port (not 80) read as "http://" + text ("dashboard address is invalid:
  // <reason>", "dashboard address must be a host and port"); stored trimmed.
  Result<void, std::string> set_dashboard_address(std::string_view address);
  // Trimmed, not empty ("server service version must not be empty").
  Result<void, std::string> set_service_version(std::string_view version);
};

}  // namespace wexo::server
