#pragma once
// The rows of the runtime release, distribution, extension, launch channel, provider connection and
// realtime session tables. Each is decoded by column name in both dialects, in full or not at all; no
// row carries a token digest.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/crypto/sha.hpp"
#include "common/json/value.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/provider_connection_rows.hpp"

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

// The release a primary deployment is made to run by a go-live or a provider change: a new row to
// store, or (`stored`) the App's release of `version` that already holds this content, which is only
// activated (its other fields are then not used).
struct PrimaryReleaseChange {
  Uuid id;
  Uuid project_id;
  std::int64_t version = 0;
  std::string content_hash;
  Json manifest;
  bool stored = false;
  Uuid deployment_id;  // the App's primary deployment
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

// A new launch channel: the ids, the key's prefix and digest, the stored origins (enabled and the
// times take their column defaults).
struct NewRuntimeChannel {
  Uuid id;
  Uuid project_id;
  std::string name;
  Uuid public_id;
  std::string launch_key_prefix;
  crypto::Sha256Digest launch_key_hash{};
  std::vector<std::string> allowed_origins;
};

// A new row of `runtime_launch_sessions` (`created_at` takes its default).
struct NewLaunchSession {
  Uuid id;
  Uuid project_id;
  Uuid channel_id;
  crypto::Sha256Digest token_hash{};
  Timestamp expires_at;
};

// A new row of `realtime_sessions` (`created_at` takes its default).
struct NewRealtimeSession {
  Uuid id;
  Uuid project_id;
  Uuid profile_id;
  std::optional<Uuid> api_key_id;  // none when the admin created it
  crypto::Sha256Digest token_hash{};
  Timestamp expires_at;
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
#define WEXO_PROJECT_RUNTIME_EXTENSION_COLUMNS \
  "project_id, extension_id, enabled, active_release_ref, metadata, created_at, updated_at"
#define WEXO_RUNTIME_CHANNEL_COLUMNS \
  "id, project_id, name, public_id, launch_key_prefix, allowed_origins, enabled, created_at, updated_at"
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
struct wexo::sql::RowTraits<wexo::server::db::ProjectRuntimeExtensionRow> {
  using R = wexo::server::db::ProjectRuntimeExtensionRow;
  static constexpr auto columns =
      std::tuple{column("project_id", &R::project_id), column("extension_id", &R::extension_id),
                 column("enabled", &R::enabled),       column("active_release_ref", &R::active_release_ref),
                 column("metadata", &R::metadata),     column("created_at", &R::created_at),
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
struct wexo::sql::RowTraits<wexo::server::db::RealtimeSessionRow> {
  using R = wexo::server::db::RealtimeSessionRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("profile_id", &R::profile_id),
                                             column("api_key_id", &R::api_key_id),
                                             column("expires_at", &R::expires_at),
                                             column("created_at", &R::created_at)};
};
