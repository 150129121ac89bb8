#pragma once
// A blocking SQLite connection with a prepared-statement cache.

#include <chrono>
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
  SqliteConnection(sqlite3* db, std::size_t cache_capacity, int busy_timeout_ms)
      : db_(db), cache_(cache_capacity), busy_timeout_ms_(busy_timeout_ms) {}
  // The pool's write gate is taken before the first write and left once the connection is back
  // outside a transaction, which also ends the transaction's check of the file (see query).
  void hold_write_gate();
  void leave_write_gate_when_done();
  Result<sqlite3_stmt*, SqlError> prepare(std::string_view sql);
  // Binds `params`, steps to the end and copies the rows; the statement is reset afterwards.
  Result<ResultSet, SqlError> run(sqlite3_stmt* statement, const Params& params);
  SqlError last_error() const;
  // Refuses a write once the database file is no longer the one opened: removed, or another file
  // renamed over its path. Writes to the unlinked file would be lost when the Server stops.
  Result<void, SqlError> check_file_in_place();

  sqlite3* db_;
  StatementCache<sqlite3_stmt*> cache_;
  int busy_timeout_ms_;
  std::shared_ptr<SqliteWriteGate> write_gate_;
  std::shared_ptr<SqliteCheckpointer> checkpointer_;  // destroyed after the handle is closed
  bool holds_write_gate_ = false;
  bool reported_moved_ = false;
  // The file was found in place by a write of the transaction still open.
  bool file_checked_in_transaction_ = false;
};

// True when the text starts, after white space and comments, with SELECT or WITH.
bool starts_as_read(std::string_view sql);

// The name and VFS under which a pool shares one in-memory database between its connections.
std::string unique_memdb_name();

}  // namespace wexo::sql
