/*
 * Checks how a coroutine waiting on a CancellationToken ends: by the token's cancel, by losing a
 * race against a sleep, or by being cancelled itself. Waiters run on an IoPump, whose drain() lets
 * them park before the test acts and lets them finish before it looks. Time comes from a
 * ManualClock, so the one-hour sleep ends only when a test advances it.
 */
#include "common/async/cancellation_token.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <vector>

#include "common/async/clock.hpp"
#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace cancellation_token_test {

using namespace std::chrono_literals;
using wexo::testing::IoPump;

asio::awaitable<void> count_wakes(CancellationToken token, int& wakes) {
  co_await token.cancelled();
  ++wakes;
}

TEST(CancellationTokenTest, WakesEachWaiterExactlyOnce) {
  IoPump io;
  CancellationToken token;
  std::vector<int> wakes(4, 0);
  // Each coroutine keeps a reference into the vector, so it must not grow or be destroyed while
  // they run.
  for (int& w : wakes) io.spawn(count_wakes(token, w));
  io.drain();
  EXPECT_EQ(wakes, std::vector<int>(4, 0));
  EXPECT_FALSE(token.is_cancelled());

  CancellationToken copy = token;  // a handle to the same token
  copy.cancel();
  token.cancel();  // idempotent
  io.drain();
  // The waiters have already left; another wake would take a count to 2.
  copy.cancel();
  io.drain();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(wakes, std::vector<int>(4, 1));
}

TEST(CancellationTokenTest, AlreadyCancelledResolvesAtOnce) {
  IoPump io;
  CancellationToken token;
  token.cancel();
  int wakes = 0;
  io.spawn(count_wakes(token, wakes));
  io.context().run_one();  // the coroutine's first step completes it: no wait
  EXPECT_EQ(wakes, 1);
}

asio::awaitable<bool> work_or_stop(Clock& clock, CancellationToken token) {
  using namespace asio::experimental::awaitable_operators;
  // The operator || ends with the first wait to succeed and cancels the other. The variant's index
  // names the winner: 0 for the sleep, 1 for the token.
  auto r = co_await (clock.sleep_for(1h) || token.cancelled());
  co_return r.index() == 1;
}

TEST(CancellationTokenTest, LosingWaitLeavesNoWaiterBehind) {
  IoPump io;
  ManualClock clock;
  CancellationToken token;
  auto stopped = io.spawn(work_or_stop(clock, token));
  io.drain();
  token.cancel();
  io.drain();
  ASSERT_TRUE(stopped->done());
  EXPECT_TRUE(stopped->get());
  // The token won, so the cancelled sleep must have left the clock's list as well.
  EXPECT_EQ(clock.sleepers(), 0u);

  CancellationToken other;
  auto finished = io.spawn(work_or_stop(clock, other));
  io.drain();
  io.advance(clock, 1h);
  ASSERT_TRUE(finished->done());
  EXPECT_FALSE(finished->get());
  other.cancel();  // nobody waits on it any more: nothing to wake, nothing to crash
  io.drain();
}

TEST(CancellationTokenTest, CancelledWaitThrowsAborted) {
  IoPump io;
  CancellationToken token;
  auto waiter = io.spawn(token.cancelled());
  io.drain();
  // This cancels the waiting coroutine, not the token, which stays usable for others.
  waiter->cancel();
  io.drain();
  EXPECT_TRUE(waiter->aborted());
  EXPECT_FALSE(token.is_cancelled());
}

}  // namespace cancellation_token_test
}  // namespace wexo::async
