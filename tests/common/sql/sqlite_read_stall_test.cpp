// A SQLite read held up inside the database file (a read the kernel does not answer, as when the
// disk stalls) holds up only the caller that waits for it: the io thread that asked keeps serving
// everything else. The stall comes from a VFS over the default one whose reads, once armed, wait
// until the test lets them go.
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
#include "tests/support/sqlite_hook_vfs.hpp"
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

// Registers the VFS once (not as the default).
void register_stall_vfs() {
  static const wexo::testing::SqliteFileHooks hooks{
      .on_read = [](wexo::testing::SqliteFileKind) { ReadStall::instance().on_read(); }};
  ASSERT_TRUE(wexo::testing::register_hook_vfs("wexo-read-stall", &hooks));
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
