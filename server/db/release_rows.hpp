#pragma once
// The rows of the runtime release, distribution, extension, launch channel, provider connection and
// realtime session tables. Each is decoded by column name in both dialects, in full or not at all; no
// row carries a token digest.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/value.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

namespace wexo::server::db {

// `project_runtime_releases`. `manifest` is the release's runtime manifest document as stored.
struct RuntimeReleaseRow {
  Uuid id;
  Uuid project_id;
  std::int64_t version = 0;
  std::string content_hash;
  Json manifest;
  std::optional<std::string> created_by;
  Timestamp created_at;
};

// `runtime_distributions`. `status` is "active" or "revoked".
struct RuntimeDistributionRow {
  Uuid id;
  Uuid project_id;
  Uuid deployment_id;
  std::string name;
  std::string public_id;
  std::string status;
  std::int64_t max_gateways = 0;
  Timestamp created_at;
  std::optional<Timestamp> revoked_at;
};

// `runtime_deployment_apply_states`: the release a gateway last applied for a deployment.
struct DeploymentApplyStateRow {
  Uuid deployment_id;
  std::string gateway_id;
  std::int64_t release_version = 0;
  std::string content_hash;
  Timestamp applied_at;
};

// `project_runtime_extensions`.
struct ProjectRuntimeExtensionRow {
  Uuid project_id;
  std::string extension_id;
  bool enabled = false;
  std::optional<std::string> active_release_ref;
  Json metadata;
  Timestamp created_at;
  Timestamp updated_at;
};

// `project_runtime_channels` (without the launch key digest).
struct RuntimeChannelRow {
  Uuid id;
  Uuid project_id;
  std::string name;
  Uuid public_id;
  std::string launch_key_prefix;
  std::vector<std::string> allowed_origins;
  bool enabled = false;
  Timestamp created_at;
  Timestamp updated_at;
};

// `provider_connections` without the enciphered secret. `source_kind` is "registry" or "custom".
struct ProviderConnectionRow {
  Uuid id;
  Uuid project_id;
  std::string provider_key;
  std::string source_kind;
  std::string source_key;
  std::string name;
  std::string provider_type;
  std::string base_url;
  Json config;
  std::vector<std::string> secret_keys;
  std::optional<std::string> display_secret;
  std::string status;
  std::optional<Timestamp> last_checked_at;
  Timestamp created_at;
  Timestamp updated_at;
};

// The same with the enciphered secret; the only row that carries it (server/auth/provider_secret.hpp
// deciphers it). Its column comes between `config` and `secret_keys`.
struct ProviderConnectionSecretRow : ProviderConnectionRow {
  std::string encrypted_secret_json;
};

// `realtime_sessions` (without the token digest).
struct RealtimeSessionRow {
  Uuid id;
  Uuid project_id;
  Uuid profile_id;
  std::optional<Uuid> api_key_id;
  Timestamp expires_at;
  Timestamp created_at;
};

}  // namespace wexo::server::db

// The column lists, for SELECT lists and RETURNING clauses (the same in both dialects).
#define WEXO_RUNTIME_RELEASE_COLUMNS "id, project_id, version, content_hash, manifest, created_by, created_at"
#define WEXO_RUNTIME_DISTRIBUTION_COLUMNS \
  "id, project_id, deployment_id, name, public_id, status, max_gateways, created_at, revoked_at"
#define WEXO_DEPLOYMENT_APPLY_STATE_COLUMNS "deployment_id, gateway_id, release_version, content_hash, applied_at"
#define WEXO_PROJECT_RUNTIME_EXTENSION_COLUMNS \
  "project_id, extension_id, enabled, active_release_ref, metadata, created_at, updated_at"
#define WEXO_RUNTIME_CHANNEL_COLUMNS \
  "id, project_id, name, public_id, launch_key_prefix, allowed_origins, enabled, created_at, updated_at"
#define WEXO_PROVIDER_CONNECTION_COLUMNS                                                                 \
  "id, project_id, provider_key, source_kind, source_key, name, provider_type, base_url, config, "     \
  "secret_keys, display_secret, status, last_checked_at, created_at, updated_at"
#define WEXO_PROVIDER_CONNECTION_SECRET_COLUMNS                                                          \
  "id, project_id, provider_key, source_kind, source_key, name, provider_type, base_url, config, "     \
  "encrypted_secret_json, secret_keys, display_secret, status, last_checked_at, created_at, updated_at"
#define WEXO_REALTIME_SESSION_COLUMNS "id, project_id, profile_id, api_key_id, expires_at, created_at"

template <>
struct wexo::sql::RowTraits<wexo::server::db::RuntimeReleaseRow> {
  using R = wexo::server::db::RuntimeReleaseRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("version", &R::version),
                                             column("content_hash", &R::content_hash),
                                             column("manifest", &R::manifest),
                                             column("created_by", &R::created_by),
                                             column("created_at", &R::created_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::RuntimeDistributionRow> {
  using R = wexo::server::db::RuntimeDistributionRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("deployment_id", &R::deployment_id),
                                             column("name", &R::name),
                                             column("public_id", &R::public_id),
                                             column("status", &R::status),
                                             column("max_gateways", &R::max_gateways),
                                             column("created_at", &R::created_at),
                                             column("revoked_at", &R::revoked_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::DeploymentApplyStateRow> {
  using R = wexo::server::db::DeploymentApplyStateRow;
  static constexpr auto columns = std::tuple{column("deployment_id", &R::deployment_id),
                                             column("gateway_id", &R::gateway_id),
                                             column("release_version", &R::release_version),
                                             column("content_hash", &R::content_hash),
                                             column("applied_at", &R::applied_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ProjectRuntimeExtensionRow> {
  using R = wexo::server::db::ProjectRuntimeExtensionRow;
  static constexpr auto columns = std::tuple{column("project_id", &R::project_id),
                                             column("extension_id", &R::extension_id),
                                             column("enabled", &R::enabled),
                                             column("active_release_ref", &R::active_release_ref),
                                             column("metadata", &R::metadata),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::RuntimeChannelRow> {
  using R = wexo::server::db::RuntimeChannelRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("name", &R::name),
                                             column("public_id", &R::public_id),
                                             column("launch_key_prefix", &R::launch_key_prefix),
                                             column("allowed_origins", &R::allowed_origins),
                                             column("enabled", &R::enabled),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ProviderConnectionRow> {
  using R = wexo::server::db::ProviderConnectionRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("provider_key", &R::provider_key),
                                             column("source_kind", &R::source_kind),
                                             column("source_key", &R::source_key),
                                             column("name", &R::name),
                                             column("provider_type", &R::provider_type),
                                             column("base_url", &R::base_url),
                                             column("config", &R::config),
                                             column("secret_keys", &R::secret_keys),
                                             column("display_secret", &R::display_secret),
                                             column("status", &R::status),
                                             column("last_checked_at", &R::last_checked_at),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ProviderConnectionSecretRow> {
  using R = wexo::server::db::ProviderConnectionSecretRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("provider_key", &R::provider_key),
                                             column("source_kind", &R::source_kind),
                                             column("source_key", &R::source_key),
                                             column("name", &R::name),
                                             column("provider_type", &R::provider_type),
                                             column("base_url", &R::base_url),
                                             column("config", &R::config),
                                             column("encrypted_secret_json", &R::encrypted_secret_json),
                                             column("secret_keys", &R::secret_keys),
                                             column("display_secret", &R::display_secret),
                                             column("status", &R::status),
                                             column("last_checked_at", &R::last_checked_at),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::RealtimeSessionRow> {
  using R = wexo::server::db::RealtimeSessionRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("profile_id", &R::profile_id),
                                             column("api_key_id", &R::api_key_id),
                                             column("expires_at", &R::expires_at),
                                             column("created_at", &R::created_at)};
};
