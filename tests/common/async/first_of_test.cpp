// first_of(): the first wait to succeed wins, the others are cancelled and waited for; a wait that
// fails does not win.
#include "common/async/first_of.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::async {
namespace first_of_test {

using namespace std::chrono_literals;

asio::awaitable<void> sleep_then(ManualClock& clock, std::chrono::milliseconds delay, bool& finished) {
  auto sleeping = clock.sleep_for(delay);
  co_await std::move(sleeping);
  // Reached only when the sleep ends normally: a cancelled sleep throws, which leaves the flag
  // false.
  finished = true;
}

asio::awaitable<void> fail_now() {
  throw std::runtime_error("failed");
  // Never reached, but it makes this function a coroutine, so the exception comes out when it is
  // awaited and not at the call.
  co_return;
}

TEST(FirstOf, TheFirstToSucceedWinsAndTheOthersAreCancelled) {
  wexo::testing::TestIo io;
  ManualClock clock;
  CancellationToken never;
  bool slow = false;
  bool fast = false;
  bool slowest = false;
  auto first = io.spawn(first_of(sleep_then(clock, 5s, slow), never.cancelled(), sleep_then(clock, 1s, fast),
                                 sleep_then(clock, 9s, slowest)));
  // Three, not four: the wait on the token does not count as a sleeper. Advancing before all three
  // are parked would shift the deadlines of the late ones.
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  clock.advance(1s);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  // The result is the winner's position among the arguments, from 0: the 1 s sleep is third, so 2.
  EXPECT_EQ(first.get(), 2u);
  EXPECT_TRUE(fast);
  EXPECT_FALSE(slow);
  EXPECT_FALSE(slowest);
  EXPECT_EQ(clock.sleepers(), 0u) << "the losing sleeps were cancelled";
}

TEST(FirstOf, AFailedWaitDoesNotWinAndAllFailedRethrows) {
  wexo::testing::TestIo io;
  CancellationToken token;
  auto later = io.spawn(first_of(fail_now(), token.cancelled()));
  EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout) << "the failure did not end the wait";
  token.cancel();
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(later.get(), 1u);

  // With no wait left that could succeed, first_of has no winner to return and passes a failure
  // on.
  auto failed = io.spawn(first_of(fail_now(), fail_now()));
  ASSERT_EQ(failed.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(failed.get(), std::runtime_error);
}

}  // namespace first_of_test
}  // namespace wexo::async
