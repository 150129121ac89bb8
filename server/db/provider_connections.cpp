// Database: an App's provider connections.
#include "server/db/database.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

namespace {

inline constexpr const char* kProviderInUse =
    "Remove or move the agents using this provider before disconnecting it from the project.";

}  // namespace

// The slug is resolved to a project id first, so an unknown slug is an error, while a known App
// without connections gives an empty list. The rows leave out the enciphered secret.
Awaitable<Result<std::vector<ProviderConnectionRow>, ApiError>> Database::list_provider_connections(
    std::string slug) const {
  auto project = co_await get_project_by_slug(std::move(slug));
  if (!project) co_return unexpected(std::move(project).error());
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PROVIDER_CONNECTION_COLUMNS
                           " FROM provider_connections WHERE project_id = $1 ORDER BY created_at ASC");
  co_return co_await fetch_all<ProviderConnectionRow>(pool(), q, project->id);
}

Awaitable<Result<ProviderConnectionSecretRow, ApiError>> Database::get_provider_connection_with_secret(
    std::string slug, std::string provider_key) const {
  // Only the project id is needed here, so the plain row is read and the binding ids are not
  // loaded.
  auto project = co_await get_project_row_by_slug(std::move(slug));
  if (!project) co_return unexpected(std::move(project).error());
  co_return co_await get_project_provider_connection_with_secret(project->id, std::move(provider_key));
}

// Reads the one row type that carries `encrypted_secret_json`. The project id and provider key
// together are the conflict target of the upsert below, which has to be unique, so at most one row
// matches.
Awaitable<Result<ProviderConnectionSecretRow, ApiError>> Database::get_project_provider_connection_with_secret(
    Uuid project_id, std::string provider_key) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PROVIDER_CONNECTION_SECRET_COLUMNS
                           " FROM provider_connections WHERE project_id = $1 AND provider_key = $2");
  co_return co_await fetch_one<ProviderConnectionSecretRow>(pool(), q, project_id, provider_key);
}

Awaitable<Result<ProviderConnectionRow, ApiError>> Database::update_provider_connection_status(
    Uuid id, std::string status) const {
// Builds the statement once for both dialects, with the time expression as the only difference.
// Adjacent string literals are joined at compile time, so the result can still initialize a
// constexpr Statement.
#define WEXO_STATUS(NOW)                                                                      \
  "UPDATE provider_connections SET status = $2, last_checked_at = " NOW ", updated_at = " NOW \
  " WHERE id = $1 RETURNING " WEXO_PROVIDER_CONNECTION_COLUMNS
  // The SQLite text comes first and the PostgreSQL text second, in the field order of Statement;
  // swapping them would send each database the other's time function.
  static constexpr sql::Statement q{WEXO_STATUS("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"), WEXO_STATUS("NOW()")};
#undef WEXO_STATUS
  co_return co_await fetch_one<ProviderConnectionRow>(pool(), q, id, status);
}

// Stores the full content of a connection under its App and provider key, whether or not one
// exists. Nothing is merged with the old row: an absent `display_secret`, for example, overwrites
// the stored one with NULL, so callers must pass every field as it should be afterwards.
Awaitable<Result<ProviderConnectionRow, ApiError>> Database::upsert_provider_connection(
    std::string slug, NewProviderConnection connection) const {
  auto project = co_await get_project_by_slug(std::move(slug));
  if (!project) co_return unexpected(std::move(project).error());
    // One statement: two saves of one key never make two rows, and the later one wins.
#define WEXO_UPSERT(NOW)                                                                                             \
  "INSERT INTO provider_connections (id, project_id, provider_key, source_kind, source_key, name, "                  \
  "provider_type, base_url, config, encrypted_secret_json, secret_keys, display_secret, status) "                    \
  "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "                                                 \
  "ON CONFLICT (project_id, provider_key) DO UPDATE SET source_kind = excluded.source_kind, "                        \
  "source_key = excluded.source_key, name = excluded.name, provider_type = excluded.provider_type, "                 \
  "base_url = excluded.base_url, config = excluded.config, encrypted_secret_json = excluded.encrypted_secret_json, " \
  "secret_keys = excluded.secret_keys, display_secret = excluded.display_secret, status = excluded.status, "         \
  "updated_at = " NOW " RETURNING " WEXO_PROVIDER_CONNECTION_COLUMNS
  // The last value turns on constraint mapping, as `.maps_constraints` does by name elsewhere. On
  // a conflict the row keeps its `id`, `created_at` and `last_checked_at`, which the SET list
  // leaves out. If the first save stored id A and a second one offers id B, the row stays A and
  // RETURNING gives A; callers must therefore use the returned id.
  static constexpr sql::Statement q{WEXO_UPSERT("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"), WEXO_UPSERT("NOW()"), true};
#undef WEXO_UPSERT
  // Read raw so that a missing returned row takes the same mapping as a driver error.
  auto stored = co_await pool().fetch_one<ProviderConnectionRow>(
      q, Uuid::new_v4(), project->id, connection.provider_key, connection.source_kind, connection.source_key,
      connection.name, connection.provider_type, connection.base_url, connection.config,
      connection.encrypted_secret_json, connection.secret_keys, connection.display_secret, connection.status);
  if (!stored) co_return unexpected(to_api_error(q, std::move(stored).error()));
  co_return std::move(stored).value();
}

// Refuses with Conflict while an unarchived version of an unarchived profile in the project uses
// the provider, and otherwise deletes the connection.
Awaitable<Result<void, ApiError>> Database::delete_provider_connection(Uuid project_id,
                                                                       std::string provider_key) const {
  // Every unarchived version counts, not only the active one: a rollout or a later activation of
  // another version must not find its provider gone.
  static constexpr sql::Statement in_use = sql::Statement::both(
      "SELECT EXISTS (SELECT 1 FROM agent_profiles profile "
      "JOIN agent_profile_versions version ON version.profile_id = profile.id AND version.archived_at IS NULL "
      "LEFT JOIN agent_profile_capabilities capability ON capability.profile_version_id = version.id "
      "WHERE profile.project_id = $1 AND profile.archived_at IS NULL "
      "AND (capability.provider_key = $2 OR version.source ->> 'providerKey' = $2)) AS in_use");
  // A version uses the provider through one of its capabilities or through `providerKey` in its
  // source. The LEFT JOIN keeps versions that have no capabilities, whose source must still be
  // tested; an inner join would lose them. A missing key on either side compares as NULL and
  // doesn't count as use.
  auto used = co_await fetch_one<bool>(pool(), in_use, project_id, provider_key);
  if (!used) co_return unexpected(std::move(used).error());
  // Returned before the DELETE is reached, so a refused call leaves the connection as it was.
  if (*used) co_return unexpected(ApiError::conflict(kProviderInUse));
  static constexpr sql::Statement remove =
      sql::Statement::both("DELETE FROM provider_connections WHERE project_id = $1 AND provider_key = $2");
  auto removed = co_await execute(pool(), remove, project_id, provider_key);
  if (!removed) co_return unexpected(std::move(removed).error());
  // `execute` gives the number of deleted rows. Zero means that this project has no connection
  // under the key, so deleting the same one twice gives NotFound the second time.
  if (*removed == 0) co_return unexpected(ApiError::not_found());
  co_return Result<void, ApiError>{};
}

}  // namespace wexo::server::db
