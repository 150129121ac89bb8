#pragma once
// The migration runner's connection on SQLite.

#include "server/db/migrate.hpp"

struct sqlite3;

namespace wexo::server::db {

// Runs the history statements and migration scripts on one open SQLite connection (foreign keys
// on, as every Server connection has them). The connection is borrowed, not owned.
class SqliteMigrationConnection final : public MigrationConnection {
 public:
  explicit SqliteMigrationConnection(sqlite3* handle) : handle_(handle) {}

  Result<void, std::string> create_history() override;
  Result<std::optional<std::int64_t>, std::string> first_dirty_version() override;
  Result<std::vector<AppliedMigration>, std::string> applied_migrations() override;
  Result<void, std::string> begin() override;
  Result<std::optional<std::vector<std::uint8_t>>, std::string> recorded_checksum(
      std::int64_t version) override;
  Result<void, std::string> execute_script(std::string_view sql) override;
  Result<void, std::string> record(const Migration& migration,
                                   std::span<const std::uint8_t> checksum) override;
  Result<void, std::string> commit() override;
  void rollback() override;
  Result<void, std::string> set_execution_time(std::int64_t version,
                                               std::int64_t nanoseconds) override;

 private:
  sqlite3* handle_;
};

}  // namespace wexo::server::db
