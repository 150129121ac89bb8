#pragma once
// The one writer of a SQLite pool: a thread of its own with a connection of its own that commits
// the writes queued meanwhile together, in one transaction (group commit).
//
// - Each write (one statement, or a batch of statements that belong together) keeps the outcome it
//   would have alone. A failed statement undoes only itself (SQLite rolls back a failed statement
//   and leaves the transaction open). An error that ends the transaction (an ON CONFLICT ROLLBACK
//   clause, a full disk) stands for the write that met it; the writes of the group before it,
//   which it undid, run again in transactions of their own. When the COMMIT fails (a deferred
//   foreign key, an I/O error), the group is rolled back and each write runs again alone.
// - A caller resumes, on its own executor, only after the COMMIT that holds its write (or with its
//   error): durability is SQLite's, as for a write committed alone.
// - Writes run in arrival order. A statement that is not a row write (schema changes, PRAGMA,
//   VACUUM, transaction control) runs alone, outside any group, as it would on any connection.
// - The queue is bounded: a write arriving while it is full fails at once with
//   `ErrorKind::pool_timed_out` instead of waiting behind a backlog that keeps growing.
// - close() (and the destructor) refuses new writes with `ErrorKind::pool_closed`, runs every write
//   already queued and returns once the thread is done; every caller is completed.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/sql/pool.hpp"
#include "common/sql/sqlite_connection.hpp"

namespace wexo::sql {

struct GroupWriterSettings {
  // Writes waiting for the writer, at most.
  std::size_t queue_capacity = 4096;
  // Writes committed in one transaction, at most.
  std::size_t max_group = 256;
};

class SqliteGroupWriter {
 public:
  SqliteGroupWriter(std::unique_ptr<SqliteConnection> connection, GroupWriterSettings settings = {});
  ~SqliteGroupWriter();
  SqliteGroupWriter(const SqliteGroupWriter&) = delete;
  SqliteGroupWriter& operator=(const SqliteGroupWriter&) = delete;

  // One statement; a row write joins a group.
  Awaitable<Result<ResultSet, SqlError>> query(std::string_view sql, Params params);
  // Statements that commit together, each with its own outcome (see Pool::write_batch).
  Awaitable<std::vector<BatchOutcome>> write_batch(std::vector<BatchStatement> statements);

  void close();

  // Writes waiting for the writer thread (not counting the group it is running).
  std::size_t queued() const;
  // Transactions the writer has committed.
  std::uint64_t commits() const;

  struct Job;

 private:
  Awaitable<void> submit(Job& job);
  void run();
  void run_group(std::vector<Job*>& group);
  void run_alone(Job& job);

  std::unique_ptr<SqliteConnection> connection_;
  GroupWriterSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;
  bool closing_ = false;
  std::atomic<std::uint64_t> commits_{0};
  std::thread thread_;
};

}  // namespace wexo::sql
