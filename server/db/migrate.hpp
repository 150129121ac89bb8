#pragma once
// The migration runner: applies a built-in migration set to a database and checks what its history
// already records. It works through MigrationConnection; SqlMigrationConnection
// (server/db/migration_connection.hpp) implements that for both dialects over one sql::Connection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/sha.hpp"
#include "common/result.hpp"
#include "common/sql/sql_error.hpp"
#include "server/db/migration_sets.hpp"

namespace wexo::server::db {

// SHA-384 of a migration's SQL text: the 48 bytes the history records.
using MigrationChecksum = crypto::Sha384Digest;
MigrationChecksum migration_checksum(std::string_view sql);

// The migrator's error; the Server wraps it into the `Migration` variant of its API error.
struct MigrateError {
  enum class Kind {
    driver,            // connection, lock, history table or query, history write, commit
    dirty,             // a history row has success false (version: the lowest such)
    version_mismatch,  // an applied migration's text differs from the built-in one (version)
    execution,         // a migration's SQL failed (version, detail)
  };
  Kind kind = Kind::driver;
  std::int64_t version = 0;  // for dirty, version_mismatch and execution
  std::string detail;        // the driver error's debug form, for driver and execution

  // Debug form, naming the kind and the version.
  std::string to_string() const;
};

// One applied migration as the history records it.
struct AppliedMigration {
  std::int64_t version;
  std::vector<std::uint8_t> checksum;
};

// What a run needs from the single connection it holds. Every call is blocking.
class MigrationConnection {
 public:
  virtual ~MigrationConnection() = default;

  // Serialises runs of several processes on one database (PostgreSQL: advisory lock). SQLite relies
  // on its own transaction locking and takes nothing here. unlock() also follows a failed run.
  virtual Result<void, sql::SqlError> lock() = 0;
  virtual Result<void, sql::SqlError> unlock() = 0;

  // Creates the history table when it does not exist.
  virtual Result<void, sql::SqlError> create_history() = 0;
  // The lowest version whose history row has success false, if any.
  virtual Result<std::optional<std::int64_t>, sql::SqlError> first_dirty_version() = 0;
  // Every history row, in ascending version order.
  virtual Result<std::vector<AppliedMigration>, sql::SqlError> applied_migrations() = 0;

  // A write transaction (SQLite: BEGIN IMMEDIATE, so the write lock is held from the start).
  virtual Result<void, sql::SqlError> begin() = 0;
  // Inside the transaction: the checksum recorded for one version, if any.
  virtual Result<std::optional<std::vector<std::uint8_t>>, sql::SqlError> recorded_checksum(std::int64_t version) = 0;
  // Inside the transaction: the migration's whole script (several statements, no parameters).
  virtual Result<void, sql::SqlError> execute_script(std::string_view sql) = 0;
  // Inside the transaction: the history row with success true and execution time -1.
  virtual Result<void, sql::SqlError> record(const Migration& migration, std::span<const std::uint8_t> checksum) = 0;
  virtual Result<void, sql::SqlError> commit() = 0;
  // Abandons an open transaction; errors are ignored (the connection is reset by the driver).
  virtual void rollback() = 0;
  // After the commit: the measured nanoseconds of one applied migration.
  virtual Result<void, sql::SqlError> set_execution_time(std::int64_t version, std::int64_t nanoseconds) = 0;
};

// Applies the migrations of `set` (ascending versions) that the history lacks, each in its own
// transaction, and checks the checksums of those it has. Versions the history records but the set
// lacks are ignored. Stops at the first failure; migrations committed before it stay.
Result<void, MigrateError> run_migrations(MigrationConnection& connection, std::span<const Migration> set);

}  // namespace wexo::server::db
