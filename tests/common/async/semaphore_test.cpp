/*
 * Checks how permits are counted, queued for and returned, first with plain calls and then with
 * coroutines run by a pump. Each successful waiter logs its id and parks its permit in a shared
 * vector, so clearing that vector is what gives a permit back. Draining after each step lets the
 * waiters react before the next check.
 */
#include "common/async/semaphore.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace semaphore_test {

using wexo::testing::IoPump;

asio::awaitable<int> take(Semaphore& permits, int id, std::vector<int>& log, std::vector<Semaphore::Permit>& held) {
  auto permit = co_await permits.acquire();
  // No permit means the semaphore is closed; the negated id reports it, so waiter 4 returns -4.
  if (!permit) co_return -id;
  log.push_back(id);
  // Without this move the permit would be released when the coroutine ends.
  held.push_back(std::move(*permit));
  co_return id;
}

TEST(SemaphoreTest, PermitsAreCountedAndGivenBack) {
  Semaphore permits(2);
  auto a = permits.try_acquire();
  auto b = permits.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(permits.try_acquire());
  a->release();
  a->release();  // idempotent
  EXPECT_EQ(permits.available(), 1u);
  {
    auto c = permits.try_acquire();
    EXPECT_TRUE(c);
  }
  EXPECT_EQ(permits.available(), 1u);
}

TEST(SemaphoreTest, WaitersGetPermitsInOrderAndNoneOnceClosed) {
  IoPump io;
  Semaphore permits(1);
  std::vector<int> log;
  std::vector<Semaphore::Permit> held;
  auto first = permits.try_acquire();
  auto w1 = io.spawn(take(permits, 1, log, held));
  auto w2 = io.spawn(take(permits, 2, log, held));
  auto w3 = io.spawn(take(permits, 3, log, held));
  io.drain();
  EXPECT_TRUE(log.empty());
  first->release();
  io.drain();
  EXPECT_EQ(log, std::vector<int>{1});
  EXPECT_FALSE(permits.try_acquire());  // handed over, not freed
  w2->cancel();
  io.drain();
  // Waiter 2 has left the queue, so waiter 1's permit must pass to waiter 3.
  held.clear();
  io.drain();
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  held.clear();
  permits.close();
  auto late = io.spawn(take(permits, 4, log, held));
  io.drain();
  ASSERT_TRUE(late->done());
  EXPECT_EQ(late->get(), -4);
  EXPECT_FALSE(permits.try_acquire());
}

TEST(SemaphoreTest, APermitKeepsASharedSemaphoreAlive) {
  auto permits = std::make_shared<Semaphore>(1);
  std::weak_ptr<Semaphore> watch = permits;
  auto permit = permits->try_acquire();
  permits.reset();
  EXPECT_FALSE(watch.expired());
  permit.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace semaphore_test
}  // namespace wexo::async
