/*
 * Checks who holds an AsyncMutex, and when, as coroutines wait for it, are cancelled, time out or
 * run on several threads. Most tests take the lock with try_lock first, so that coroutines spawned
 * afterwards have to queue. They then drain the IoPump between steps, which makes the order of
 * events repeatable. The last test uses a real four-thread runtime instead and relies on a counter
 * to reveal any overlap.
 */
#include "common/async/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/io_runtime.hpp"
#include "common/async/timeout.hpp"
#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace async_mutex_test {

using namespace std::chrono_literals;
using wexo::testing::IoPump;

// The guard lives until the coroutine ends, so the id is logged under the lock and finishing
// releases it.
asio::awaitable<void> lock_and_log(AsyncMutex& mutex, int id, std::vector<int>& log) {
  auto guard = co_await mutex.lock();
  log.push_back(id);
}

TEST(AsyncMutexTest, WakesWaitersInOrder) {
  IoPump io;
  AsyncMutex mutex;
  std::vector<int> log;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  for (int id = 0; id < 5; ++id) {
    io.spawn(lock_and_log(mutex, id, log));
    io.drain();  // each waiter queues before the next one starts
  }
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(mutex.try_lock());  // no overtaking the queue
  // One unlock is enough for all five waiters: each finishing coroutine drops its own guard, which
  // lets the next one in.
  held.unlock();
  io.drain();
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutexTest, GuardsAreMovableAndUnlockOnce) {
  AsyncMutex mutex;
  AsyncMutex::Guard a = mutex.try_lock();
  ASSERT_TRUE(a.owns_lock());
  AsyncMutex::Guard b = std::move(a);
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from guard's state is what is tested
  EXPECT_FALSE(a.owns_lock());
  EXPECT_TRUE(b.owns_lock());
  EXPECT_TRUE(mutex.is_locked());
  a.unlock();  // empty: no effect
  EXPECT_TRUE(mutex.is_locked());
  b = AsyncMutex::Guard();  // releases
  EXPECT_FALSE(mutex.is_locked());
  IoPump io;
  auto task = io.spawn(mutex.lock());
  io.drain();
  ASSERT_TRUE(task->done());
  EXPECT_TRUE(task->get().owns_lock());  // taken and dropped at once
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutexTest, CancelledWaiterLeavesTheQueue) {
  IoPump io;
  AsyncMutex mutex;
  std::vector<int> log;
  auto held = mutex.try_lock();
  auto first = io.spawn(lock_and_log(mutex, 1, log));
  io.drain();
  auto second = io.spawn(lock_and_log(mutex, 2, log));
  io.drain();
  // Waiter 1 is at the head of the queue when cancelled, so the later unlock must reach waiter 2
  // and the log holds only 2.
  first->cancel();
  io.drain();
  EXPECT_TRUE(first->aborted());
  held.unlock();
  io.drain();
  EXPECT_EQ(log, std::vector<int>{2});
  EXPECT_FALSE(mutex.is_locked());
}

// The lock handed to a waiter whose timeout fires at the same moment is never lost: either the
// waiter got it, or it went back to the mutex.
TEST(AsyncMutexTest, LockRacingATimeoutIsNeverLost) {
  for (const bool unlock_first : {true, false}) {
    SCOPED_TRACE(unlock_first ? "unlock, then deadline" : "deadline, then unlock");
    IoPump io;
    ManualClock clock;
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    auto waiter = io.spawn(with_timeout(clock, 1s, mutex.lock()));
    io.drain();
    // Both events happen within one callback, so the waiter cannot resume between them and has to
    // settle the race afterwards.
    io.run_in_context([&] {
      if (unlock_first) held.unlock();
      clock.advance(1s);
      if (!unlock_first) held.unlock();
    });
    ASSERT_TRUE(waiter->done());
    auto result = waiter->get();
    // Either outcome is accepted, but they must agree: a result with a guard means locked, a
    // timeout means free.
    EXPECT_EQ(mutex.is_locked(), result.has_value());
    result = unexpected(TimedOut{});  // drops the guard, if any
    EXPECT_FALSE(mutex.is_locked());
  }
}

asio::awaitable<void> add_many(AsyncMutex& mutex, long& counter, int times) {
  for (int i = 0; i < times; ++i) {
    auto guard = co_await mutex.lock();
    // The read and the write straddle a suspension, so two coroutines inside together could both
    // read 7 and both write 8, losing an increment.
    const long seen = counter;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);  // held across a suspension
    counter = seen + 1;
  }
}

TEST(AsyncMutexTest, ExcludesAcrossThreadsAndSuspensions) {
  IoRuntime io(4);
  io.start();
  AsyncMutex mutex;
  long counter = 0;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 4; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    asio::co_spawn(io.executor(), add_many(mutex, counter, 500), [p](std::exception_ptr e) {
      if (e)
        p->set_exception(e);
      else
        p->set_value();
    });
  }
  // Waiting for every coroutine makes the unlocked read of counter below sound, and get() rethrows
  // a coroutine's exception. Four coroutines adding 500 each give 2000.
  for (auto& d : done) d.get();
  EXPECT_EQ(counter, 2000);
}

}  // namespace async_mutex_test
}  // namespace wexo::async
