/*
 * Checks that a mutex lets four threads change a plain counter without losing a step, and that a
 * thread kept waiting past its spinning gets the lock once the holder releases it.
 */
#include "runtime/detail/spinning_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace wexo::runtime::detail {
namespace spinning_mutex_test {

using namespace std::chrono_literals;

TEST(SpinningMutex, ThreadsTakeItOneAtATime) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100000;
  SpinningMutex mutex;
  long counter = 0;  // guarded by mutex, deliberately not atomic
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard lock(mutex);
        ++counter;
      }
    });
  }
  // The joins order the last increments before the read below, which takes no lock. One lost
  // increment would leave the sum short of 4 * 100000 = 400000.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(SpinningMutex, AThreadThatWaitedLongerThanItSpinsIsWokenByTheUnlock) {
  SpinningMutex mutex;
  mutex.lock();
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    std::lock_guard lock(mutex);
    taken = true;
  });
  std::this_thread::sleep_for(50ms);  // far past its spinning: it sleeps now
  EXPECT_FALSE(taken.load());
  // Held by this thread with another one waiting, so try_lock has to report failure.
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace spinning_mutex_test
}  // namespace wexo::runtime::detail
