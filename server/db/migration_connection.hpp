#pragma once
// The migration runner's connection over the project's SQL layer, for SQLite and PostgreSQL.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/sql/connection.hpp"
#include "server/db/migrate.hpp"

namespace wexo::server::db {

// Runs the history statements and migration scripts on one borrowed connection. PostgreSQL runs
// take the session-level advisory lock keyed by migration_lock_key(current database name); SQLite
// runs take no lock and open each migration's transaction with BEGIN IMMEDIATE.
class SqlMigrationConnection final : public MigrationConnection {
 public:
  explicit SqlMigrationConnection(sql::Connection& connection) : connection_(connection) {}

  Result<void, sql::SqlError> lock() override;
  Result<void, sql::SqlError> unlock() override;
  Result<void, sql::SqlError> create_history() override;
  Result<std::optional<std::int64_t>, sql::SqlError> first_dirty_version() override;
  Result<std::vector<AppliedMigration>, sql::SqlError> applied_migrations() override;
  Result<void, sql::SqlError> begin() override;
  Result<std::optional<std::vector<std::uint8_t>>, sql::SqlError> recorded_checksum(std::int64_t version) override;
  Result<void, sql::SqlError> execute_script(std::string_view sql) override;
  Result<void, sql::SqlError> record(const Migration& migration, std::span<const std::uint8_t> checksum) override;
  Result<void, sql::SqlError> commit() override;
  void rollback() override;
  Result<void, sql::SqlError> set_execution_time(std::int64_t version, std::int64_t nanoseconds) override;

 private:
  sql::Connection& connection_;
  std::optional<std::int64_t> lock_key_;  // set while the PostgreSQL advisory lock is held
};

// The PostgreSQL advisory-lock key of a database: the first 8 bytes of SHA-256 over
// "wexo-migrations:" and the database name, big-endian. Equal for every process on that database.
std::int64_t migration_lock_key(std::string_view database_name);

// Applies `set` on `connection` (one connection taken from the pool for the whole run).
Result<void, MigrateError> run_migrations(sql::Connection& connection, std::span<const Migration> set);

}  // namespace wexo::server::db
