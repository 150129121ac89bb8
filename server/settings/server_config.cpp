/*
 * Turns a lookup of named settings into one filled ServerConfig. Both environment entry points end
 * in from_lookup, which settles the deployment mode first because the secrets and the
 * private-address default depend on it. Values are read into locals and the record is filled
 * afterwards; the first failure ends the load, so no half-filled record reaches a caller. Secrets
 * travel by position in kServerSecrets, and a local default can create files in the home folder
 * along the way.
 */
#include "server/settings/server_config.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/platform/home.hpp"
#include "common/platform/local_secret.hpp"
#include "gateway/providers_file.hpp"
#include "server/settings/env_settings.hpp"
#include "server/settings/secrets_folder.hpp"

namespace wexo::server {
namespace {

constexpr std::string_view kDatabaseFileName = "wexo.sqlite";

// Entry i of both arrays belongs to kServerSecrets[i], so that table may hold at most four entries
// and its order must match the indexes used in from_lookup.
struct Secrets {
  std::string values[4];
  bool generated[4] = {};  // the value is the installation's generated local secret
};

// The four secrets in order; a local default is the installation's generated secret, so the home
// folder is looked up only when one is needed.
Result<Secrets, std::string> read_secrets(DeploymentMode mode, const EnvLookup& lookup) {
  Secrets secrets;
  for (std::size_t i = 0; i < std::size(kServerSecrets); ++i) {
    const ServerSecret& secret = kServerSecrets[i];
    const LocalSecretDefault local_default = [&secret, &secrets, i]() -> Result<std::string, std::string> {
      // Set whether the secret is created now or read back from an earlier run; if the next steps
      // fail, the flag is dropped with the whole record.
      secrets.generated[i] = true;
      WEXO_TRY(std::filesystem::path home, wexo_home_dir());
      return read_or_create_local_secret(home, secret.local_secret);
    };
    WEXO_TRY(secrets.values[i], read_secret_setting(secret.variable, mode, lookup, local_default));
  }
  return secrets;
}

// Whether the home folder's local-secrets folder holds any file.
bool holds_local_secrets(const Result<std::filesystem::path, std::string>& home) {
  // An unknown home counts as no earlier secrets here; the failure itself surfaces later in
  // from_lookup.
  if (!home) return false;
  std::error_code error;
  std::filesystem::directory_iterator files(*home / kLocalSecretsFolder, error);
  // A missing or unreadable folder sets the error code, and an empty one yields the end iterator
  // at once; both give false.
  return !error && files != std::filesystem::directory_iterator();
}

}  // namespace

Result<ServerConfig, std::string> ServerConfig::from_env() { return from_lookup(env_text); }

Result<ServerConfig, std::string> ServerConfig::from_env_with_secrets_dir(const std::filesystem::path& folder) {
  // Comes first because the lookup below falls back to the files in this folder, which a first
  // start has yet to create.
  WEXO_CHECK(ensure_secret_files(folder));
  return from_lookup(secrets_folder_lookup(folder, env_text));
}

Result<ServerConfig, std::string> ServerConfig::from_lookup(const EnvLookup& lookup) {
  WEXO_TRY(std::optional<std::string> mode_text, read_env_setting(kDeploymentModeVariable, lookup));
  WEXO_TRY(DeploymentMode mode, parse_deployment_mode(mode_text));
  // Looked at before any secret is generated: secrets made by this start say nothing of earlier ones.
  const bool local_secrets_existed = holds_local_secrets(wexo_home_dir());
  WEXO_TRY(Secrets secrets, read_secrets(mode, lookup));
  // Needed for the paths below even when no secret used a local default, so a missing home fails
  // the load in either mode.
  WEXO_TRY(std::filesystem::path home, wexo_home_dir());
  std::optional<std::filesystem::path> providers_registry = gateway::existing_providers_registry_path(home);
  std::string database_url = fmt::format("sqlite://{}", (home / kDatabaseFileName).string());
  WEXO_TRY(auto authority, read_access_token_authority_settings(lookup));
  WEXO_TRY(std::optional<std::string> dashboard_url, read_env_setting("WEXO_PUBLIC_DASHBOARD_URL", lookup));
  WEXO_TRY(std::uint64_t database_connections,
           read_bounded_integer_setting("WEXO_DATABASE_MAX_CONNECTIONS", 10, 1, 100, lookup));
  WEXO_TRY(std::uint64_t request_timeout_ms,
           read_bounded_integer_setting("WEXO_REQUEST_TIMEOUT_MS", 30000, 500, 120000, lookup));
  WEXO_TRY(std::uint64_t heartbeat_ms,
           read_bounded_integer_setting("WEXO_HEARTBEAT_INTERVAL_MS", 15000, 1000, 60000, lookup));
  WEXO_TRY(std::uint64_t queue_capacity,
           read_bounded_integer_setting("WEXO_AGENT_GATEWAY_QUEUE_CAPACITY", 256, 8, 4096, lookup));
  WEXO_TRY(std::uint64_t client_connections,
           read_bounded_integer_setting("WEXO_MAX_CONNECTIONS", 1024, 16, 1000000, lookup));
  WEXO_TRY(std::uint64_t body_budget_mb,
           read_bounded_integer_setting("WEXO_REQUEST_BODY_BUDGET_MB", 256, 32, 65536, lookup));
  WEXO_TRY(bool allow_private_provider_addresses,
           read_bool_setting("WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES", mode == DeploymentMode::local, lookup));

  ServerConfig config;
  config.database_url = std::move(database_url);
  // The indexes are positions in kServerSecrets: 0 admin key, 1 bootstrap token, 2 pepper, 3
  // provider key. Reordering that table without these lines would put a secret into the wrong
  // field.
  config.admin_key = std::move(secrets.values[0]);
  config.agent_gateway_bootstrap_token = std::move(secrets.values[1]);
  config.agent_gateway_bootstrap_token_generated = secrets.generated[1];
  config.api_key_pepper = std::move(secrets.values[2]);
  config.provider_secret_key = std::move(secrets.values[3]);
  config.home_dir = std::move(home);
  config.local_secrets_existed = local_secrets_existed;
  config.providers_registry_path = std::move(providers_registry);
  config.access_token_authority_configured = authority.has_value();
  config.access_token_authority = std::move(authority);
  config.request_timeout = std::chrono::milliseconds(request_timeout_ms);
  config.heartbeat_interval = std::chrono::milliseconds(heartbeat_ms);
  config.agent_gateway_queue_capacity = static_cast<std::size_t>(queue_capacity);
  // The narrowing casts lose nothing, since the largest upper bound requested above is 1000000.
  config.database_max_connections = static_cast<std::uint32_t>(database_connections);
  config.max_connections = static_cast<std::uint32_t>(client_connections);
  config.request_body_budget_mb = static_cast<std::uint32_t>(body_budget_mb);
  config.deployment_mode = mode;
  config.allow_private_provider_addresses = allow_private_provider_addresses;
  if (dashboard_url) {
    WEXO_TRY(config.public_dashboard_url, validate_public_dashboard_url(*dashboard_url));
  }
  return config;
}

}  // namespace wexo::server
