// The copy of a long log to its end, which holds the pool's write gate, leaves the syncs of what
// the checkpoints copied before it outside the gate: writers wait only for the last few commits'
// pages. The files come from a VFS over the default one that counts the pages written to each
// database file since its last sync, notes at each sync whether the gate is held, and can hold the
// log's next sync until the test lets it go.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/blocking.hpp"
#include "common/sql/sqlite_checkpointer.hpp"
#include "common/sql/sqlite_connection.hpp"
#include "common/sql/sqlite_write_gate.hpp"
#include "tests/support/sqlite_checkpoints.hpp"
#include "tests/support/sqlite_hook_vfs.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::sql::testing {
namespace sqlite_checkpointer_sync_test {

using namespace std::chrono_literals;
using wexo::testing::log_pages;
using wexo::testing::wait_for_checkpoints;

// What the files of the VFS "wexo-sync-watch" did.
class SyncWatch {
 public:
  struct DatabaseSync {
    bool gate_held;
    std::int64_t pages_written;  // to the database file since its sync before
  };
  struct LogSync {
    bool gate_held;
    std::int64_t frames_written;  // pages written to the log since its sync before
  };

  static SyncWatch& instance() {
    static SyncWatch watch;
    return watch;
  }
  // Forgets what happened so far; `gate_held` tells at each sync whether the gate is held.
  void reset(std::function<bool()> gate_held) {
    std::lock_guard lock(mutex_);
    gate_held_ = std::move(gate_held);
    syncs_.clear();
    pending_pages_ = 0;
    log_syncs_.clear();
    pending_frames_ = 0;
    before_sync_outside_.reset();
  }
  // Runs before each sync of either file made while the gate is free, on the syncing thread.
  void before_sync_outside_the_gate(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    before_sync_outside_ = std::make_shared<std::function<void()>>(std::move(action));
  }
  // The next sync of a log waits until release() (or, so that a failing test still ends, 20 s).
  void hold_next_log_sync() {
    std::lock_guard lock(mutex_);
    hold_armed_ = true;
    holding_ = false;
    released_ = false;
  }
  bool holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<DatabaseSync> database_syncs() {
    std::lock_guard lock(mutex_);
    return syncs_;
  }
  std::vector<LogSync> log_syncs() {
    std::lock_guard lock(mutex_);
    return log_syncs_;
  }

  void on_database_write(int amount) {
    std::lock_guard lock(mutex_);
    pending_pages_ += (amount + 4095) / 4096;
  }
  void on_database_sync() {
    std::lock_guard lock(mutex_);
    syncs_.push_back({gate_held_ && gate_held_(), pending_pages_});
    pending_pages_ = 0;
  }
  void on_log_write(int amount) {
    std::lock_guard lock(mutex_);
    if (amount >= 4096) ++pending_frames_;  // a frame's page (its header is written apart)
  }
  void before_any_sync() {
    std::shared_ptr<std::function<void()>> action;
    {
      std::lock_guard lock(mutex_);
      if (!(gate_held_ && gate_held_())) action = before_sync_outside_;
    }
    if (action) (*action)();
  }
  void after_log_sync() {
    std::lock_guard lock(mutex_);
    log_syncs_.push_back({gate_held_ && gate_held_(), pending_frames_});
    pending_frames_ = 0;
  }
  void on_log_sync() {
    std::unique_lock lock(mutex_);
    if (!hold_armed_) return;
    hold_armed_ = false;
    holding_ = true;
    changed_.wait_for(lock, 20s, [&] { return released_; });
    holding_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool()> gate_held_;
  std::vector<DatabaseSync> syncs_;
  std::int64_t pending_pages_ = 0;
  std::vector<LogSync> log_syncs_;
  std::int64_t pending_frames_ = 0;
  std::shared_ptr<std::function<void()>> before_sync_outside_;
  bool hold_armed_ = false;
  bool holding_ = false;
  bool released_ = false;
};

// Registers the VFS once (not as the default).
void register_watch_vfs() {
  using wexo::testing::SqliteFileKind;
  static const wexo::testing::SqliteFileHooks hooks{
      .on_write =
          [](SqliteFileKind kind, int amount) {
            if (kind == SqliteFileKind::database) SyncWatch::instance().on_database_write(amount);
            if (kind == SqliteFileKind::log) SyncWatch::instance().on_log_write(amount);
          },
      .before_sync =
          [](SqliteFileKind kind) {
            SyncWatch::instance().before_any_sync();
            if (kind == SqliteFileKind::log) SyncWatch::instance().on_log_sync();
          },
      .after_sync =
          [](SqliteFileKind kind) {
            if (kind == SqliteFileKind::database) SyncWatch::instance().on_database_sync();
            if (kind == SqliteFileKind::log) SyncWatch::instance().after_log_sync();
          },
  };
  ASSERT_TRUE(wexo::testing::register_hook_vfs("wexo-sync-watch", &hooks));
}

// A database on the watched VFS with a write gate and a checkpointer, and the watch told whether
// that gate is held. The watch is the process's: it lets go of this gate when the test ends, however
// it ends, so that no later test's sync asks a gate that is gone.
struct WatchedDatabase {
  WatchedDatabase() {
    register_watch_vfs();
    options.filename = (folder.path() / "c.sqlite").string();
    options.vfs = "wexo-sync-watch";
    options.write_gate = gate;
    watch_the_gate();
    checkpointer = std::make_shared<SqliteCheckpointer>(options, blocking);
    options.checkpointer = checkpointer;
  }
  ~WatchedDatabase() { SyncWatch::instance().reset({}); }
  // Forgets what the watch saw so far.
  void watch_the_gate() {
    SyncWatch::instance().reset([gate = gate] {
      if (!gate->enter(0ms)) return true;
      gate->leave();
      return false;
    });
  }
  std::unique_ptr<SqliteConnection> open() {
    auto opened = SqliteConnection::open(options);
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    return opened ? std::move(*opened) : nullptr;
  }

  wexo::testing::TempDir folder;
  SqliteOptions options;
  std::shared_ptr<SqliteWriteGate> gate = std::make_shared<SqliteWriteGate>();
  async::BlockingPool blocking{2};
  std::shared_ptr<SqliteCheckpointer> checkpointer;
};

// A commit lands while the first checkpoint of a log past kRestartPages copies, so that checkpoint
// stops short of the end and the rest is copied under the gate. The tens of thousands of pages it
// copied are synced before the gate is taken; under the gate only the last commit's few are.
TEST(SqliteCheckpointerSync, TheCopyUnderTheGateSyncsOnlyThePagesOfTheLastCommits) {
  WatchedDatabase database;
  const auto& checkpointer = database.checkpointer;
  auto opened = database.open();
  ASSERT_TRUE(opened);
  auto& connection = *opened;
  ASSERT_TRUE(connection.execute_script("CREATE TABLE t (x BLOB)").has_value());

  SyncWatch& watch = SyncWatch::instance();
  database.watch_the_gate();  // what the set-up synced is not counted
  // A commit of about 1.1 times kRestartPages pages starts a checkpoint that copies to the end; the
  // log's sync before its first pass is held until a small commit has landed behind it.
  watch.hold_next_log_sync();
  const std::string large =
      "INSERT INTO t VALUES (randomblob(" + std::to_string(SqliteCheckpointer::kRestartPages * 4400) + "))";
  ASSERT_TRUE(connection.query(large, {}).has_value());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!watch.holding() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(watch.holding()) << "no checkpoint started";
  ASSERT_TRUE(connection.query("INSERT INTO t VALUES (randomblob(10))", {}).has_value());
  watch.release();
  wait_for_checkpoints(*checkpointer);
  ASSERT_FALSE(checkpointer->checkpoint_running());

  const auto syncs = watch.database_syncs();
  std::int64_t synced = 0;
  for (const auto& sync : syncs) {
    synced += sync.pages_written;
    if (sync.gate_held) {
      EXPECT_LT(sync.pages_written, 100) << "the sync under the gate wrote out pages copied before it";
    }
  }
  // The large commit's pages were copied and synced.
  EXPECT_GT(synced, SqliteCheckpointer::kRestartPages);
  // Everything is copied, so this write starts the log over.
  ASSERT_TRUE(connection.query("INSERT INTO t VALUES (randomblob(10))", {}).has_value());
  EXPECT_LT(log_pages(connection), 10);
}

// Commits land behind every sync the checkpoints make outside the gate, as they do under steady
// writes. The log's frames written before the gate is taken are synced outside it, so the pass under
// the gate syncs none of them; and once that pass has copied the log to its end, the copy to the end
// that those commits asked for finds nothing left and syncs nothing more.
TEST(SqliteCheckpointerSync, TheLogIsSyncedBeforeTheGateAndACopiedLogTakesNoFurtherPass) {
  WatchedDatabase database;
  const auto& checkpointer = database.checkpointer;
  auto opened = database.open();
  ASSERT_TRUE(opened);
  auto& connection = *opened;
  ASSERT_TRUE(connection.execute_script("CREATE TABLE t (x BLOB)").has_value());
  auto other = database.open();
  ASSERT_TRUE(other);

  SyncWatch& watch = SyncWatch::instance();
  database.watch_the_gate();  // what the set-up synced is not counted
  // Each of the first few syncs outside the gate has a commit of 40 pages land before it.
  int commits_left = 6;
  watch.before_sync_outside_the_gate([&] {
    if (commits_left == 0) return;
    --commits_left;
    auto inserted = other->query("INSERT INTO t VALUES (randomblob(160000))", {});
    EXPECT_TRUE(inserted.has_value()) << inserted.error().message;
  });
  const std::string large =
      "INSERT INTO t VALUES (randomblob(" + std::to_string(SqliteCheckpointer::kRestartPages * 4400) + "))";
  ASSERT_TRUE(connection.query(large, {}).has_value());
  wait_for_checkpoints(*checkpointer);
  ASSERT_FALSE(checkpointer->checkpoint_running());
  watch.before_sync_outside_the_gate([] {});

  std::size_t under_the_gate = 0;
  for (const auto& sync : watch.log_syncs()) {
    if (!sync.gate_held) continue;
    ++under_the_gate;
    EXPECT_EQ(sync.frames_written, 0) << "the log's sync under the gate wrote out frames written before it";
  }
  EXPECT_EQ(under_the_gate, 1u);
  // The database file is synced under the gate once, by the pass that reached the end, and not
  // again: nothing was left to copy.
  const auto syncs = watch.database_syncs();
  ASSERT_FALSE(syncs.empty());
  std::size_t last_under_the_gate = syncs.size();
  for (std::size_t i = 0; i < syncs.size(); ++i) {
    if (syncs[i].gate_held) last_under_the_gate = i;
  }
  ASSERT_LT(last_under_the_gate, syncs.size()) << "nothing was synced under the gate";
  EXPECT_EQ(last_under_the_gate, syncs.size() - 1) << "a pass after the copy to the end synced the file again";
  ASSERT_TRUE(connection.query("INSERT INTO t VALUES (randomblob(10))", {}).has_value());
  EXPECT_LT(log_pages(connection), 10);
}

}  // namespace sqlite_checkpointer_sync_test
}  // namespace wexo::sql::testing
