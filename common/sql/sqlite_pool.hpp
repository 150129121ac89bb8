#pragma once
// A pool of SQLite connections for reads, and a group writer (common/sql/sqlite_group_writer.hpp)
// with a connection of its own for writes, unless the database is opened read-only.

#include <memory>
#include <string_view>

#include "common/sql/pool.hpp"
#include "common/sql/sqlite_connection.hpp"
#include "common/sql/sqlite_group_writer.hpp"
#include "common/sql/sqlite_options.hpp"

namespace wexo::sql {

class SqlitePool final : public Pool {
 public:
  // Opens the pool and its first connection (creating the file when the options allow). An
  // in-memory database gets a name unique to this pool on the memdb VFS and one extra connection
  // that keeps it alive for the pool's life, so every pooled connection sees the same data.
  static Awaitable<Result<std::shared_ptr<SqlitePool>, SqlError>> open(PoolRuntime runtime, SqliteOptions options,
                                                                       PoolSettings settings);
  // The same from a `sqlite:` URL (see parse_sqlite_url).
  static Awaitable<Result<std::shared_ptr<SqlitePool>, SqlError>> connect(PoolRuntime runtime, std::string_view url,
                                                                          PoolSettings settings);

  const SqliteOptions& options() const { return options_; }

  // A statement that does not start as a read (SELECT or WITH) runs on the pool's writer, which
  // commits the row writes queued meanwhile together; its callers do not hold one of the readers'
  // connections. Everything else runs as in any pool.
  Awaitable<Result<ResultSet, SqlError>> query(std::string_view sql, Params params) override;
  // On the writer, as one write of a group.
  Awaitable<std::vector<BatchOutcome>> write_batch(std::vector<BatchStatement> statements) override;
  // Closes the readers, then the writer once every write queued on it is done.
  void close() override;

  // None for a read-only database.
  const SqliteGroupWriter* writer() const { return writer_.get(); }

 private:
  SqlitePool(PoolRuntime runtime, SqliteOptions options, PoolSettings settings);
  SqliteOptions options_;
  std::unique_ptr<SqliteConnection> keeper_;
  std::unique_ptr<SqliteGroupWriter> writer_;
};

}  // namespace wexo::sql
