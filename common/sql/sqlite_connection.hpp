#pragma once
// A blocking SQLite connection with a prepared-statement cache.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/sql/connection.hpp"
#include "common/sql/sqlite_options.hpp"
#include "common/sql/statement_cache.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace wexo::sql {

class SqliteConnection final : public Connection {
 public:
  // Opens `options.filename` (creating it when the mode allows), then applies the connection
  // settings: busy timeout, foreign keys, journal mode and synchronous mode. `open_name` and `vfs`
  // override the file name and VFS (the pool uses them for its in-memory database).
  static Result<std::unique_ptr<SqliteConnection>, SqlError> open(const SqliteOptions& options);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  Dialect dialect() const override { return Dialect::sqlite; }
  Result<ResultSet, SqlError> query(std::string_view sql, const Params& params) override;
  Result<void, SqlError> execute_script(std::string_view sql) override;
  bool in_transaction() const override;
  bool healthy() override;

  // The raw handle, for work the wrapper does not cover (backups, pragmas with results).
  sqlite3* handle() const { return db_; }

 private:
  SqliteConnection(sqlite3* db, std::size_t cache_capacity) : db_(db), cache_(cache_capacity) {}
  Result<sqlite3_stmt*, SqlError> prepare(std::string_view sql);
  SqlError last_error() const;

  sqlite3* db_;
  StatementCache<sqlite3_stmt*> cache_;
};

// The name and VFS under which a pool shares one in-memory database between its connections.
std::string unique_memdb_name();

}  // namespace wexo::sql
