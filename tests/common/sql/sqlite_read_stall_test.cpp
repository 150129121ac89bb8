// A SQLite read held up inside the database file (a read the kernel does not answer, as when the
// disk stalls) holds up only the caller that waits for it: the io thread that asked keeps serving
// everything else. The stall comes from a VFS over the default one whose reads, once armed, wait
// until the test lets them go.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/sql/sqlite_pool.hpp"
#include "common/uuid.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::sql::testing {
namespace sqlite_read_stall_test {

using namespace std::chrono_literals;

// The reads of every file opened through the VFS "wexo-read-stall": once armed, the next read waits
// until release() (or, so that a test that fails still ends, ten seconds).
class ReadStall {
 public:
  static ReadStall& instance() {
    static ReadStall stall;
    return stall;
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    stalled_ = false;
    released_ = false;
  }
  // True while a read waits.
  bool stalled() {
    std::lock_guard lock(mutex_);
    return stalled_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Called by each read: the armed one waits.
  void on_read() {
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    stalled_ = true;
    changed_.wait_for(lock, 10s, [&] { return released_; });
    stalled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool stalled_ = false;
  bool released_ = false;
};

// A file of the VFS: the default VFS's file right behind it, to which every method is passed on.
struct StallFile {
  sqlite3_file base;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<StallFile*>(file)->real(); }

sqlite3_vfs* default_vfs() {
  static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
  return vfs;
}

const sqlite3_io_methods kStallMethods = {
    3,
    [](sqlite3_file* f) {
      sqlite3_file* real = real_of(f);
      return real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
    },
    [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
      ReadStall::instance().on_read();
      return real_of(f)->pMethods->xRead(real_of(f), out, amount, offset);
    },
    [](sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
      return real_of(f)->pMethods->xWrite(real_of(f), in, amount, offset);
    },
    [](sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); },
    [](sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xLock(real_of(f), lock); },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xUnlock(real_of(f), lock); },
    [](sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return real_of(f)->pMethods->xFileControl(real_of(f), op, arg); },
    [](sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); },
    [](sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
      return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
    },
    [](sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); },
    [](sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); },
    // No memory-mapped pages: every page comes through xRead.
    [](sqlite3_file*, sqlite3_int64, int, void** out) {
      *out = nullptr;
      return SQLITE_OK;
    },
    [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; },
};

int stall_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_file* real = reinterpret_cast<StallFile*>(file)->real();
  real->pMethods = nullptr;
  const int rc = default_vfs()->xOpen(default_vfs(), name, real, flags, out_flags);
  file->pMethods = real->pMethods != nullptr ? &kStallMethods : nullptr;
  return rc;
}

// Registers the VFS once (not as the default).
void register_stall_vfs() {
  static const bool registered = [] {
    static sqlite3_vfs vfs = *default_vfs();
    vfs.szOsFile = static_cast<int>(sizeof(StallFile)) + default_vfs()->szOsFile;
    vfs.zName = "wexo-read-stall";
    vfs.pNext = nullptr;
    vfs.xOpen = stall_open;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  ASSERT_TRUE(registered);
}

TEST(SqliteReadStall, AReadHeldUpInTheFileHoldsUpNothingElseOnItsIoThread) {
  register_stall_vfs();
  const auto folder = std::filesystem::temp_directory_path() / ("wexo-stall-" + Uuid::new_v4().to_simple_string());
  std::filesystem::create_directories(folder);
  boost::asio::io_context io;  // one thread: this one
  SqliteOptions options;
  options.filename = (folder / "s.sqlite").string();
  options.vfs = "wexo-read-stall";
  // Each read transaction reads the file's header again: the armed read is the test's.
  options.journal_mode = "DELETE";
  auto opened = wexo::testing::run_on(io, SqlitePool::open(PoolRuntime{io.get_executor()}, options, PoolSettings{}));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<SqlitePool> pool = *opened;
  ASSERT_TRUE(
      wexo::testing::run_on(io, pool->execute_script("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2)")));

  ReadStall& stall = ReadStall::instance();
  stall.arm();
  std::optional<Result<std::int64_t, SqlError>> read;
  bool served_during_the_stall = false;
  wexo::testing::run_to_end(io, [&]() -> Awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(
        executor, [&]() -> Awaitable<void> { read = co_await pool->fetch_one<std::int64_t>("SELECT SUM(x) FROM t"); },
        boost::asio::detached);
    // Other work of the same thread: it runs while the read waits in the file, then lets it go.
    // Were the read run on this thread, this would run only once the stall had given up.
    while (!read && !stall.stalled()) {
      boost::asio::steady_timer tick(executor, 1ms);
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
    served_during_the_stall = stall.stalled();
    stall.release();
    while (!read) {
      boost::asio::steady_timer tick(executor, 1ms);
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
  }());
  stall.release();
  EXPECT_TRUE(served_during_the_stall) << "the io thread waited for the stalled read";
  ASSERT_TRUE(read && read->has_value()) << (read ? read->error().message : "no answer");
  EXPECT_EQ(**read, 3);

  pool->close();
  pool.reset();
  opened = Result<std::shared_ptr<SqlitePool>, SqlError>(nullptr);
  io.restart();
  io.poll();
  wexo::testing::remove_tree(folder);
}

}  // namespace sqlite_read_stall_test
}  // namespace wexo::sql::testing
