#pragma once
// A pool of SQLite connections, with one more connection for its writes (see query and
// Pool::write_batch), served by a thread of its own, unless the database is opened read-only.

#include <memory>
#include <string_view>

#include "common/sql/pool.hpp"
#include "common/sql/sqlite_batch.hpp"
#include "common/sql/sqlite_connection.hpp"
#include "common/sql/sqlite_options.hpp"

namespace wexo::sql {

class SqliteWriteQueue;  // common/sql/sqlite_write_queue.hpp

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

  ~SqlitePool() override;

  const SqliteOptions& options() const { return options_; }

  // A statement that does not start as a read (SELECT or WITH) runs on the pool's writer: one
  // connection of its own, whose callers wait their turn in the process without holding one of
  // the readers' connections. Everything else runs as in any pool.
  Awaitable<Result<ResultSet, SqlError>> query(std::string_view sql, Params params) override;
  // Batches go to the writer's queue: while its connection is busy they wait there and are then
  // committed together (see SqliteWriteQueue).
  Awaitable<std::vector<BatchOutcome>> write_batch(std::vector<BatchStatement> statements) override;
  // A batch whose statements depend on what a read finds, in one step on the writer's connection:
  // the read, the plan and the statements in one write transaction (SqliteBatchPlan), queued and
  // committed like write_batch's batches. The outcomes are those of the planned statements.
  Awaitable<std::vector<BatchOutcome>> write_planned(SqliteBatchPlan plan);

 private:
  SqlitePool(PoolRuntime runtime, SqliteOptions options, PoolSettings settings);
  SqliteOptions options_;
  std::unique_ptr<SqliteConnection> keeper_;
  std::unique_ptr<SqliteWriteQueue> write_queue_;
  // The writer's blocking thread (see open); last, so that it is joined before anything else goes.
  std::unique_ptr<async::BlockingPool> own_thread_;
};

}  // namespace wexo::sql
