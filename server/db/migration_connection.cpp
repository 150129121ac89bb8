/*
 * Lets the migration runner work over a sql::Connection of either dialect. The dialect decides the
 * locking, the history table's definition and the way a transaction opens; the other statements
 * are shared. On PostgreSQL an advisory lock spans the whole run, with its key kept in lock_key_
 * between lock() and unlock(). The free function at the end ties the adapter to the runner.
 */
#include "server/db/migration_connection.hpp"

#include "common/bytes.hpp"
#include "common/crypto/sha.hpp"
#include "common/sql/sql_type.hpp"
#include "server/db/migration_history.hpp"

namespace wexo::server::db {
namespace {

using sql::Param;
using sql::SqlError;

// Keeps the error and drops the rows, for statements run only for their effect.
Result<void, SqlError> ignore_rows(Result<sql::ResultSet, SqlError> result) {
  if (!result) return unexpected(std::move(result).error());
  return {};
}

// The string serves as a byte container; built from a range, it keeps zero bytes inside the
// checksum.
Param bytes_param(std::span<const std::uint8_t> bytes) { return Param::bytes(std::string(bytes.begin(), bytes.end())); }

}  // namespace

// Every process must derive the same key for the same database name, so changing the prefix or the
// byte order would let old and new builds run side by side without excluding each other.
std::int64_t migration_lock_key(std::string_view database_name) {
  crypto::Sha256 hash;
  const auto digest = hash.update(as_bytes("wexo-migrations:")).update(as_bytes(database_name)).finish();
  std::uint64_t key = 0;
  // Reads the first 8 digest bytes with the highest first. Six zero bytes followed by 0x01 and
  // 0x02 give 0x0102, which is 258. A first byte of 0x80 or more turns negative in the cast, which
  // is still a valid bigint key.
  for (int i = 0; i < 8; ++i) key = (key << 8) | digest[static_cast<std::size_t>(i)];
  return static_cast<std::int64_t>(key);
}

Result<void, SqlError> SqlMigrationConnection::lock() {
  // lock_key_ stays empty on this path, which later makes unlock() do nothing.
  if (connection_.dialect() != sql::Dialect::postgres) return {};
  WEXO_TRY(const auto rows, connection_.query("SELECT current_database() AS name", {}));
  if (rows.empty()) {
    return unexpected(SqlError::make(sql::ErrorKind::row_not_found, "no current database"));
  }
  WEXO_TRY(const auto name, rows[0].get<std::string>("name"));
  const auto key = migration_lock_key(name);
  // Waits until any other holder lets go. The lock belongs to the session, not to a transaction,
  // so it survives the commit or rollback of each migration.
  WEXO_CHECK(ignore_rows(connection_.query("SELECT pg_advisory_lock($1)", {Param::int64(key)})));
  // Set only once the lock is granted, so a failed lock() leaves nothing for unlock() to release.
  lock_key_ = key;
  return {};
}

Result<void, SqlError> SqlMigrationConnection::unlock() {
  if (!lock_key_) return {};
  const auto key = *lock_key_;
  // Cleared before the query, so a second call sends no further unlock even if this one fails.
  lock_key_.reset();
  return ignore_rows(connection_.query("SELECT pg_advisory_unlock($1)", {Param::int64(key)}));
}

Result<void, SqlError> SqlMigrationConnection::create_history() {
  return connection_.execute_script(connection_.dialect() == sql::Dialect::postgres ? migration_history::kCreatePostgres
                                                                                    : migration_history::kCreateSqlite);
}

Result<std::optional<std::int64_t>, SqlError> SqlMigrationConnection::first_dirty_version() {
  WEXO_TRY(const auto rows, connection_.query(migration_history::kFirstDirty, {}));
  if (rows.empty()) return std::optional<std::int64_t>();
  WEXO_TRY(const auto version, rows[0].get<std::int64_t>("version"));
  return std::optional(version);
}

Result<std::vector<AppliedMigration>, SqlError> SqlMigrationConnection::applied_migrations() {
  WEXO_TRY(const auto rows, connection_.query(migration_history::kApplied, {}));
  std::vector<AppliedMigration> applied;
  applied.reserve(rows.size());
  for (const auto row : rows) {
    WEXO_TRY(const auto version, row.get<std::int64_t>("version"));
    WEXO_TRY(auto checksum, row.get<Bytes>("checksum"));
    applied.push_back({version, std::move(checksum)});
  }
  return applied;
}

Result<void, SqlError> SqlMigrationConnection::begin() {
  // A plain BEGIN in SQLite takes the write lock only at the first write; IMMEDIATE takes it
  // before the recorded checksum is read.
  return connection_.execute_script(connection_.dialect() == sql::Dialect::sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
}

Result<std::optional<std::vector<std::uint8_t>>, SqlError> SqlMigrationConnection::recorded_checksum(
    std::int64_t version) {
  WEXO_TRY(const auto rows, connection_.query(migration_history::kChecksumOf, {Param::int64(version)}));
  if (rows.empty()) return std::optional<std::vector<std::uint8_t>>();
  WEXO_TRY(auto checksum, rows[0].get<Bytes>("checksum"));
  return std::optional(std::move(checksum));
}

Result<void, SqlError> SqlMigrationConnection::execute_script(std::string_view sql) {
  return connection_.execute_script(sql);
}

Result<void, SqlError> SqlMigrationConnection::record(const Migration& migration,
                                                      std::span<const std::uint8_t> checksum) {
  return ignore_rows(connection_.query(
      migration_history::kRecord,
      {Param::int64(migration.version), Param::text(std::string(migration.description)), bytes_param(checksum)}));
}

Result<void, SqlError> SqlMigrationConnection::commit() { return connection_.execute_script("COMMIT"); }

void SqlMigrationConnection::rollback() {
  // Skipped when no transaction is open, for example when it has already ended. A failing ROLLBACK
  // is ignored because the caller is already returning its own result.
  if (connection_.in_transaction()) (void)connection_.execute_script("ROLLBACK");
}

Result<void, SqlError> SqlMigrationConnection::set_execution_time(std::int64_t version, std::int64_t nanoseconds) {
  return ignore_rows(
      connection_.query(migration_history::kSetExecutionTime, {Param::int64(nanoseconds), Param::int64(version)}));
}

Result<void, MigrateError> run_migrations(sql::Connection& connection, std::span<const Migration> set) {
  SqlMigrationConnection migration_connection(connection);
  // The argument is a MigrationConnection here, so this calls the runner's overload and not this
  // function again.
  return run_migrations(migration_connection, set);
}

}  // namespace wexo::server::db
