#pragma once
// Copies a pool's write-ahead log back into its database file on a blocking-pool thread of its own,
// instead of in the commit that makes the log long enough.
//
// SQLite checkpoints at the end of the commit that grows the log past its limit (1000 pages): that
// writer, and every write queued behind it, then waits for the copy and the file sync. The
// connections of a pool that has a checkpointer leave that to it: each commit reports the log's
// length, and once it is past kCheckpointPages, one checkpoint at a time runs on a connection of the
// checkpointer's own, passively (it takes no lock that writers wait for), each time another
// kPagesPerCheckpoint pages were written, and once more after each for what landed while it ran.
// One that copies the log to its end lets the next write start it over. Writes that go on meanwhile
// can keep a checkpoint from ever reaching the end; once the log has grown to kRestartPages, the
// checkpoint copies what is left while holding the pool's write gate (a short pause for writers),
// after syncing outside the gate what it copied before (see checkpoint).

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
  // A log this long (125 MiB of 4 KiB pages) is checkpointed. A checkpoint copies each page once,
  // however often the log holds it, and syncs the log and the file: the chat road's commits rewrite
  // the same few pages of each table and index (its last leaves, their parents), so a longer log
  // copies fewer pages per commit and syncs less often than SQLite's limit of 1000 pages would.
  static constexpr int kCheckpointPages = 32'000;
  // A log this long (about 250 MiB) is copied to its end, so that it starts over. Under steady
  // writes that copy pauses every writer for two syncs of the disk (the log's last frames, then the
  // pages copied under the gate), 10 to 30 ms on a virtual disk; the chat road's commits fill a
  // log this long in about two seconds at 5,000 calls/s, where a quarter of it paused them twice
  // a second.
  static constexpr int kRestartPages = 64'000;
  // Between the two, a checkpoint runs each time this many more pages were written to the log.
  static constexpr int kPagesPerCheckpoint = 8'000;
  // Before the end is copied under the write gate, passes outside it (at most this many) copy what
  // was written meanwhile, until at most this many pages of the log are left for the gate.
  static constexpr int kPassesBeforeTheGate = 4;
  static constexpr int kPagesLeftForTheGate = 256;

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
  // Whether one is running or about to (started, or asked for by a commit during the last one).
  bool checkpoint_running() const { return running_.load(); }

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int log_pages);
  void start(bool to_the_end);
  void run();
  void checkpoint(bool to_the_end);
  // Syncs the file that SQLite's file control `pointer_op` (SQLITE_FCNTL_FILE_POINTER: the
  // database file, what its passive checkpoints copied into it; SQLITE_FCNTL_JOURNAL_POINTER: the
  // log) gives for the checkpointer's own connection.
  void sync_file(int pointer_op);

  SqliteOptions options_;
  std::shared_ptr<SqliteWriteGate> write_gate_;  // the pool's; none: the end is copied without a pause
  async::BlockingPool& blocking_;
  std::atomic<bool> running_{false};
  std::atomic<bool> again_{false};              // a commit asked for a checkpoint since the last one began
  std::atomic<bool> to_the_end_wanted_{false};  // and one of them for a copy to the end
  std::atomic<int> copied_{0};                  // pages of the log copied by the last checkpoint
  std::atomic<int> log_pages_{0};               // the log's length at the last commit
  std::atomic<int> asked_{0};                   // the log's length when a checkpoint was last asked for
  std::atomic<bool> followed_{false};           // and one more was asked for after it
  std::atomic<std::size_t> runs_{0};
  std::mutex mutex_;  // guards connection_ (one checkpoint runs at a time; this is for the destructor)
  std::unique_ptr<SqliteConnection> connection_;
};

}  // namespace wexo::sql
