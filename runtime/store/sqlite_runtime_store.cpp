/*
 * Opens the SQLite database and keeps each project's releases and active version in it. The path
 * runs from open, which settles file permissions and connects, to from_connection, which runs the
 * schema before it builds the store, so later calls can count on the tables. Methods that take a
 * version convert it before taking the connection lock, then run their SQL inside with_connection
 * and report SQL errors through store_error. A release has to be installed before it can become
 * active, because the active row refers to it by foreign key.
 */
#include "runtime/store/sqlite_runtime_store.hpp"

#include "runtime/manifest/encoding.hpp"
#include "runtime/store/store_file.hpp"
#include "runtime/store/store_values.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace wexo::runtime {

using store_detail::release_from_row;
using store_detail::store_failure;
using store_detail::to_sql_integer;

const std::string_view RUNTIME_STORE_SCHEMA = R"sql(
PRAGMA foreign_keys = ON;
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS runtime_sessions (
  project_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  state_json TEXT NOT NULL,
  PRIMARY KEY (project_id, session_id)
);
CREATE TABLE IF NOT EXISTS runtime_releases (
  project_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  installed_at_ms INTEGER NOT NULL,
  PRIMARY KEY (project_id, version),
  UNIQUE (project_id, content_hash)
);
CREATE TABLE IF NOT EXISTS runtime_active_releases (
  project_id TEXT PRIMARY KEY,
  version INTEGER NOT NULL,
  FOREIGN KEY (project_id, version) REFERENCES runtime_releases(project_id, version)
);
CREATE TABLE IF NOT EXISTS runtime_provider_bindings (
  project_id TEXT NOT NULL,
  provider_id TEXT NOT NULL,
  binding_json TEXT NOT NULL,
  PRIMARY KEY (project_id, provider_id)
);
CREATE TABLE IF NOT EXISTS runtime_trace_outbox (
  trace_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS runtime_trace_outbox_created_idx ON runtime_trace_outbox(created_at_ms, trace_id);
CREATE TABLE IF NOT EXISTS runtime_host_state (
  namespace TEXT NOT NULL,
  state_key TEXT NOT NULL,
  value_json TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (namespace, state_key)
);
CREATE TABLE IF NOT EXISTS runtime_trace_quarantine (
  trace_id,
  project_id,
  payload_json,
  created_at_ms,
  reason TEXT NOT NULL,
  quarantined_at_ms INTEGER NOT NULL
);
)sql";

namespace {

// The stored release under (project, version), on a connection whose lock the caller holds.
Result<std::optional<RuntimeRelease>, RuntimeError> read_release(sql::Connection& connection,
                                                                 std::string_view project_id, std::uint64_t version) {
  WEXO_TRY(const std::int64_t stored_version, to_sql_integer(version));
  // release_from_row also reads the rows of SqliteRuntimePersistence::list_releases, so both
  // queries have to select the same columns in the same order.
  auto rows = connection.query(
      "SELECT version, content_hash, manifest_json FROM runtime_releases WHERE project_id = $1 AND version = $2",
      {sql::Param::text(std::string(project_id)), sql::Param::int64(stored_version)});
  if (!rows) return unexpected(store_error(rows.error()));
  if (rows->empty()) return std::optional<RuntimeRelease>();
  WEXO_TRY(RuntimeRelease release, release_from_row(rows->row(0)));
  return std::optional<RuntimeRelease>(std::move(release));
}

}  // namespace

RuntimeError store_error(const sql::SqlError& error) { return store_failure(error.message); }

Result<std::shared_ptr<SqliteRuntimeStore>, RuntimeError> SqliteRuntimeStore::open(const std::filesystem::path& path) {
  // This has to come before SQLite opens the path: SQLite would create a missing file with its own
  // default mode, and it gives new -wal and -shm files the mode of the database file.
  WEXO_CHECK(store_detail::prepare_private_store_file(path));
  sql::SqliteOptions options;
  options.filename = path.string();
  options.mode = sql::SqliteOpenMode::read_write_create;
  // In WAL mode FULL syncs the log at each commit, so a committed change survives a power loss;
  // NORMAL could lose the latest commits.
  options.synchronous = "FULL";
  options.busy_timeout = std::chrono::milliseconds(STORE_BUSY_TIMEOUT_MS);
  options.statement_cache_capacity = 0;  // statements live for one operation
  auto connection = sql::SqliteConnection::open(options);
  if (!connection) return unexpected(store_error(connection.error()));
  return from_connection(std::move(*connection));
}

// The timeout is set here as well because a connection may arrive without passing through open. It
// comes before the schema, whose statements may have to wait for another connection's lock.
Result<std::shared_ptr<SqliteRuntimeStore>, RuntimeError> SqliteRuntimeStore::from_connection(
    std::unique_ptr<sql::SqliteConnection> connection) {
  // On failure the connection is closed as `connection` goes out of scope.
  if (sqlite3_busy_timeout(connection->handle(), STORE_BUSY_TIMEOUT_MS) != SQLITE_OK) {
    return unexpected(store_failure(sqlite3_errmsg(connection->handle())));
  }
  if (auto schema = connection->execute_script(RUNTIME_STORE_SCHEMA); !schema) {
    return unexpected(store_error(schema.error()));
  }
  return std::make_shared<SqliteRuntimeStore>(std::move(connection));
}

Result<void, RuntimeError> SqliteRuntimeStore::install_release(const RuntimeRelease& release) {
  WEXO_CHECK(release.validate());
  WEXO_TRY(const std::int64_t version, to_sql_integer(release.version));
  auto manifest_json = encode_runtime_manifest(release.manifest);
  if (!manifest_json) return unexpected(store_failure(manifest_json.error().message()));
  WEXO_TRY(sql::Param now, store_detail::now_param());
  const std::string& project_id = release.manifest.project_id;

  return with_connection([&](sql::SqliteConnection& connection) -> Result<void, RuntimeError> {
    // OR IGNORE turns a clash on either unique key into zero affected rows instead of an error.
    // The JSON and the time are moved into the parameters, so this body can run only once.
    auto inserted = connection.query(
        "INSERT OR IGNORE INTO runtime_releases(project_id, version, content_hash, manifest_json, installed_at_ms) "
        "VALUES ($1, $2, $3, $4, $5)",
        {sql::Param::text(project_id), sql::Param::int64(version), sql::Param::text(release.content_hash),
         sql::Param::text(std::move(*manifest_json)), std::move(now)});
    if (!inserted) return unexpected(store_error(inserted.error()));
    if (inserted->rows_affected() > 0) return {};
    // Either this version or this manifest is installed already: only the very same release passes.
    WEXO_TRY(std::optional<RuntimeRelease> stored, read_release(connection, project_id, release.version));
    // With version 3 holding manifest A, installing B as 3 reads back A and fails, while
    // installing A as 4 finds no row 4 and fails too. Installing A as 3 again passes and keeps the
    // first installed_at_ms.
    if (stored && *stored == release) return {};
    return unexpected(store_failure("runtime release versions are immutable"));
  });
}

Result<std::optional<RuntimeRelease>, RuntimeError> SqliteRuntimeStore::load_release(std::string_view project_id,
                                                                                     std::uint64_t version) {
  // Only the range check matters here, so that a version too large for SQLite fails before the
  // lock is taken; read_release converts the number again for its query.
  WEXO_CHECK(to_sql_integer(version));
  return with_connection(
      [&](sql::SqliteConnection& connection) { return read_release(connection, project_id, version); });
}

Result<void, RuntimeError> SqliteRuntimeStore::set_active_release(std::string_view project_id, std::uint64_t version) {
  WEXO_TRY(const std::int64_t stored_version, to_sql_integer(version));
  return with_connection([&](sql::SqliteConnection& connection) -> Result<void, RuntimeError> {
    // The project_id key leaves one active row per project. Versions are not compared, so going
    // back from 5 to an installed 4 is allowed.
    auto upserted = connection.query(
        "INSERT INTO runtime_active_releases(project_id, version) VALUES ($1, $2) "
        "ON CONFLICT(project_id) DO UPDATE SET version = excluded.version",
        {sql::Param::text(std::string(project_id)), sql::Param::int64(stored_version)});
    if (!upserted) return unexpected(store_error(upserted.error()));
    return {};
  });
}

Result<std::optional<std::uint64_t>, RuntimeError> SqliteRuntimeStore::active_release_version(
    std::string_view project_id) {
  return with_connection([&](sql::SqliteConnection& connection) -> Result<std::optional<std::uint64_t>, RuntimeError> {
    auto rows = connection.query("SELECT version FROM runtime_active_releases WHERE project_id = $1",
                                 {sql::Param::text(std::string(project_id))});
    if (!rows) return unexpected(store_error(rows.error()));
    if (rows->empty()) return std::optional<std::uint64_t>();
    auto version = rows->row(0).at<std::int64_t>(0);
    if (!version) return unexpected(store_failure(version.error().message));
    // The cast below would turn a stored -1 into 2^64 - 1, so a negative number is reported as a
    // store failure instead.
    if (*version < 0) return unexpected(store_failure(fmt::format("stored active version {} is negative", *version)));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*version));
  });
}

}  // namespace wexo::runtime
