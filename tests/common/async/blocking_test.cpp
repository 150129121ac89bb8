#include "common/async/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/async/clock.hpp"
#include "common/async/io_runtime.hpp"

namespace wexo::async {
namespace blocking_test {

using namespace std::chrono_literals;

struct Threads {
  std::thread::id before, job, after;
};

asio::awaitable<Threads> where_things_run(BlockingPool* pool) {
  Threads t;
  t.before = std::this_thread::get_id();
  auto job = [&t] { t.job = std::this_thread::get_id(); };
  if (pool != nullptr)
    co_await run_blocking(*pool, job);
  else
    co_await run_blocking(job);
  t.after = std::this_thread::get_id();
  co_return t;
}

TEST(RunBlockingTest, ADetachedJobRunsOnThePoolAndThePoolWaitsForIt) {
  std::promise<std::thread::id> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  {
    BlockingPool pool(1);
    pool.detach([&, released] {
      started.set_value(std::this_thread::get_id());
      released.wait();
      finished = true;
    });
    auto job_thread = started.get_future();
    ASSERT_EQ(job_thread.wait_for(10s), std::future_status::ready);
    EXPECT_NE(job_thread.get(), std::this_thread::get_id());
    EXPECT_FALSE(finished.load());  // nobody waited for it
    release.set_value();
  }  // the pool's destruction waits for the job
  EXPECT_TRUE(finished.load());
}

TEST(RunBlockingTest, RunsOnThePoolAndResumesOnTheIoThread) {
  IoRuntime io(1);
  io.start();
  BlockingPool pool(2);
  for (BlockingPool* p : {static_cast<BlockingPool*>(nullptr), &pool}) {
    const Threads t = io.block_on(where_things_run(p));
    EXPECT_NE(t.job, t.before);
    EXPECT_NE(t.job, std::this_thread::get_id());
    EXPECT_EQ(t.after, t.before);
  }
}

asio::awaitable<std::unique_ptr<int>> make_boxed(int v) {
  co_return co_await run_blocking([v] { return std::make_unique<int>(v); });
}

asio::awaitable<int> throw_from_job() {
  co_return co_await run_blocking([]() -> int { throw std::runtime_error("disk full"); });
}

TEST(RunBlockingTest, ReturnsValuesAndPropagatesExceptions) {
  IoRuntime io(1);
  io.start();
  EXPECT_EQ(*io.block_on(make_boxed(41)), 41);
  try {
    io.block_on(throw_from_job());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
}

TEST(RunBlockingTest, DefaultPoolRunsAtLeastEightJobsAtOnce) {
  EXPECT_GE(BlockingPool::shared().thread_count(), 8u);
  EXPECT_GE(BlockingPool::default_threads(), 8u);
  EXPECT_LE(BlockingPool::default_threads(), 64u);
}

asio::awaitable<int> trivial_job() {
  co_return co_await run_blocking([] { return 1; });
}

// Once the completion is posted, the pool thread must leave the io context alone: the context
// may be destroyed as soon as the coroutine has finished.
TEST(RunBlockingTest, IoContextCanGoAwayRightAfterTheJob) {
  for (int i = 0; i < 50; ++i) {
    IoRuntime io(1);
    io.start();
    ASSERT_EQ(io.block_on(trivial_job()), 1);
  }
}

// Eight jobs block until a timer on the single io thread has fired five times. Were a job run on
// the io thread, the timer could not fire and the jobs would give up after their fallback wait.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  bool open = false;
};

asio::awaitable<bool> blocking_job(Gate& gate) {
  co_return co_await run_blocking([&gate] {
    std::unique_lock lock(gate.mutex);
    ++gate.started;
    gate.cv.notify_all();
    return gate.cv.wait_for(lock, 3s, [&] { return gate.open; });
  });
}

asio::awaitable<int> ticker(Gate& gate, int jobs) {
  int ticks = 0;
  for (;;) {
    co_await SystemClock::instance().sleep_for(1ms);
    ++ticks;
    std::lock_guard lock(gate.mutex);
    if (ticks >= 5 && gate.started == jobs) {
      gate.open = true;
      gate.cv.notify_all();
      co_return ticks;
    }
    if (ticks > 10'000) co_return ticks;  // the jobs never all started: give up
  }
}

TEST(RunBlockingTest, DoesNotBlockTheIoThreads) {
  IoRuntime io(1);
  io.start();
  constexpr int jobs = 8;
  Gate gate;
  std::vector<std::future<bool>> released;
  for (int i = 0; i < jobs; ++i) {
    auto done = std::make_shared<std::promise<bool>>();
    released.push_back(done->get_future());
    asio::co_spawn(io.executor(), blocking_job(gate), [done](std::exception_ptr e, bool ok) {
      if (e)
        done->set_exception(e);
      else
        done->set_value(ok);
    });
  }
  const int ticks = io.block_on(ticker(gate, jobs));
  EXPECT_GE(ticks, 5);
  for (auto& r : released) EXPECT_TRUE(r.get()) << "a job was not released by the timer";
}

}  // namespace blocking_test
}  // namespace wexo::async
