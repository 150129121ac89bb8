#pragma once
// Copies a pool's write-ahead log back into its database file on a blocking-pool thread of its own,
// instead of in the commit that makes the log long enough.
//
// SQLite checkpoints at the end of the commit that grows the log past its limit (1000 pages): that
// writer, and every write queued behind it, then waits for the copy and the file sync. The
// connections of a pool that has a checkpointer leave that to it: each commit reports the log's
// length, and past the limit one checkpoint starts on a connection of the checkpointer's own,
// passively (it never waits for a lock, nor holds one that writers wait for). The log then ends up
// the same as with SQLite's own checkpoints, only no commit waits for it.

#include <atomic>
#include <memory>
#include <mutex>

#include "common/async/blocking.hpp"
#include "common/sql/sqlite_options.hpp"

struct sqlite3;

namespace wexo::sql {

class SqliteConnection;  // common/sql/sqlite_connection.hpp

class SqliteCheckpointer : public std::enable_shared_from_this<SqliteCheckpointer> {
 public:
  // SQLite's own limit of its automatic checkpoints, in pages.
  static constexpr int kCheckpointPages = 1000;

  // `options` open the checkpointer's own connection to the same file; `blocking` runs the checkpoints.
  SqliteCheckpointer(SqliteOptions options, async::BlockingPool& blocking);
  ~SqliteCheckpointer();
  SqliteCheckpointer(const SqliteCheckpointer&) = delete;
  SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;

  // Turns off the automatic checkpoints of `db` and reports its commits here instead. The
  // connection must keep this checkpointer alive while it is open.
  void watch(sqlite3* db);

  // Checkpoints run so far (each a passive one; some may have found nothing left to copy).
  std::size_t checkpoints_run() const { return runs_.load(); }

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int log_pages);
  void start();
  void checkpoint();

  SqliteOptions options_;
  async::BlockingPool& blocking_;
  std::atomic<bool> running_{false};
  std::atomic<std::size_t> runs_{0};
  std::mutex mutex_;  // guards connection_ (one checkpoint runs at a time; this is for the destructor)
  std::unique_ptr<SqliteConnection> connection_;
};

}  // namespace wexo::sql
