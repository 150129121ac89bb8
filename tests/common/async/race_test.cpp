// race(): the first of two operations wins, the other is cancelled.
#include "common/async/race.hpp"

#include <gtest/gtest.h>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::async {
namespace race_test {

using namespace std::chrono_literals;

// The flag is written only after the sleep returns normally, so a flag still false after the race
// shows that the loser never got past its wait. It is held by reference and must outlive the
// coroutine.
asio::awaitable<void> set_after(ManualClock& clock, std::chrono::milliseconds delay, bool& finished) {
  auto sleeping = clock.sleep_for(delay);
  co_await std::move(sleeping);
  finished = true;
}

TEST(Race, TheFirstToCompleteWinsAndTheOtherIsCancelled) {
  wexo::testing::TestIo io;
  ManualClock clock;
  CancellationToken token;
  bool slow_finished = false;
  auto first = io.spawn(race(token.cancelled(), set_after(clock, 10s, slow_finished)));
  // Cancelling before the sleep is registered could leave no losing sleep to observe.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  token.cancel();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  // The result is the winner's position among the arguments: 0 for the token, 1 for the sleep.
  EXPECT_EQ(first.get(), 0u);
  EXPECT_EQ(clock.sleepers(), 0u) << "the losing sleep was cancelled";
  EXPECT_FALSE(slow_finished);

  bool fast_finished = false;
  CancellationToken never;
  auto second = io.spawn(race(never.cancelled(), set_after(clock, 1s, fast_finished)));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get(), 1u);
  EXPECT_TRUE(fast_finished);
}

}  // namespace race_test
}  // namespace wexo::async
