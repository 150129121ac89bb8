#pragma once
// The rows through which the Server reads project API keys (`api_keys`, `api_key_profile_scopes`) and
// the rule that turns a key row and its profile ids into the ApiKeyRecord the rest of the Server uses.

#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/crypto/sha.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"
#include "server/auth/api_key.hpp"
#include "server/error/api_error.hpp"

// The ApiKeyRow columns, for SELECT lists (the same in both dialects).
#define WEXO_API_KEY_COLUMNS "id, project_id, name, scope_mode, permissions, key_prefix, created_at, revoked_at"

namespace wexo::sql {
// The `permissions` column: written as its stored JSON text (JSONB in PostgreSQL), read back with the
// request-body rules; text that does not read as a permission set fails the decoding.
template <>
struct SqlType<server::auth::ApiKeyPermissions> {
  static Param to_param(const server::auth::ApiKeyPermissions& v);
  static Result<server::auth::ApiKeyPermissions, SqlError> from_cell(const Cell& c);
};
}  // namespace wexo::sql

namespace wexo::server::db {

// One `api_keys` row without its scope (the SQLite reads).
struct ApiKeyRow {
  Uuid id;
  Uuid project_id;
  std::string name;
  std::string scope_mode;
  auth::ApiKeyPermissions permissions;
  std::string key_prefix;
  Timestamp created_at;
  std::optional<Timestamp> revoked_at;
};

// The same with the key's profile ids aggregated in ascending order (the PostgreSQL reads).
struct ApiKeyWithScopesRow : ApiKeyRow {
  std::vector<Uuid> profile_ids;
};

// What create_api_key stores. The digest is the tagged SHA-256 of the whole key text.
struct NewApiKey {
  Uuid id;
  Uuid project_id;
  std::string name;
  auth::ApiKeyAgentScope agent_scope;
  auth::ApiKeyPermissions permissions;
  std::string key_prefix;
  crypto::Sha256Digest key_hash{};
};

// What update_api_key changes; an absent member keeps the stored value.
struct ApiKeyChange {
  std::optional<Uuid> project_id;                     // the App the key moves to
  std::optional<std::string> name;                    // checked by the caller
  std::optional<auth::ApiKeyAgentScope> agent_scope;  // normalised by the caller
  std::optional<auth::ApiKeyPermissions> permissions;
};

// The record of a row and its profile ids (ascending): "selected" gives the list as read (even an
// empty one); "all" without ids gives All; anything else (another mode, "all" with ids) is Internal.
Result<auth::ApiKeyRecord, ApiError> api_key_row_with_scope(ApiKeyRow row, std::vector<Uuid> profile_ids);

// The SQLite listing: each row, in order, with its entry of `scopes` (key id -> profile ids; no entry:
// none). The first row that fails ends the listing with its error.
Result<std::vector<auth::ApiKeyRecord>, ApiError> attach_api_key_scopes(
    std::vector<ApiKeyRow> rows, std::unordered_map<Uuid, std::vector<Uuid>> scopes);

}  // namespace wexo::server::db

template <>
struct wexo::sql::RowTraits<wexo::server::db::ApiKeyRow> {
  using R = wexo::server::db::ApiKeyRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("name", &R::name),
                                             column("scope_mode", &R::scope_mode),
                                             column("permissions", &R::permissions),
                                             column("key_prefix", &R::key_prefix),
                                             column("created_at", &R::created_at),
                                             column("revoked_at", &R::revoked_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::ApiKeyWithScopesRow> {
  using R = wexo::server::db::ApiKeyWithScopesRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("name", &R::name),
                                             column("scope_mode", &R::scope_mode),
                                             column("profile_ids", &R::profile_ids),
                                             column("permissions", &R::permissions),
                                             column("key_prefix", &R::key_prefix),
                                             column("created_at", &R::created_at),
                                             column("revoked_at", &R::revoked_at)};
};
