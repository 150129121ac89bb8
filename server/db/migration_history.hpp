#pragma once
// Statements on the migration history table, shared by the dialects' MigrationConnection
// implementations. Placeholders are $N in both dialects.

#include <string_view>

namespace wexo::server::db::migration_history {

inline constexpr std::string_view kCreateSqlite =
    "CREATE TABLE IF NOT EXISTS wexo_schema_history ("
    "version BIGINT PRIMARY KEY, "
    "description TEXT NOT NULL, "
    "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "success BOOLEAN NOT NULL, "
    "checksum BLOB NOT NULL, "
    "execution_time BIGINT NOT NULL)";

inline constexpr std::string_view kCreatePostgres =
    "CREATE TABLE IF NOT EXISTS wexo_schema_history ("
    "version BIGINT PRIMARY KEY, "
    "description TEXT NOT NULL, "
    "installed_on TIMESTAMPTZ NOT NULL DEFAULT now(), "
    "success BOOLEAN NOT NULL, "
    "checksum BYTEA NOT NULL, "
    "execution_time BIGINT NOT NULL)";

// Row: version.
inline constexpr std::string_view kFirstDirty =
    "SELECT version FROM wexo_schema_history WHERE NOT success ORDER BY version LIMIT 1";

// Rows: version, checksum.
inline constexpr std::string_view kApplied = "SELECT version, checksum FROM wexo_schema_history ORDER BY version";

// $1 version. Row: checksum.
inline constexpr std::string_view kChecksumOf = "SELECT checksum FROM wexo_schema_history WHERE version = $1";

// $1 version, $2 description, $3 checksum.
inline constexpr std::string_view kRecord =
    "INSERT INTO wexo_schema_history (version, description, success, checksum, execution_time) "
    "VALUES ($1, $2, TRUE, $3, -1)";

// $1 nanoseconds, $2 version.
inline constexpr std::string_view kSetExecutionTime =
    "UPDATE wexo_schema_history SET execution_time = $1 WHERE version = $2";

}  // namespace wexo::server::db::migration_history
