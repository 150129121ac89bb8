// InvocationCancellation::cancelled_or: the wait ends on the cancellation or once the extra
// condition holds after a wake(); a cancelled wait ends with false, not an exception.
#include "runtime/cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/io_pump.hpp"

namespace wexo::runtime {
namespace cancellation_test {

using wexo::testing::IoPump;

TEST(CancellationWait, EndsOnTheCancellationOrOnTheConditionAfterAWake) {
  IoPump io;
  InvocationCancellation cancellation;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto by_condition = io.spawn(cancellation.cancelled_or([done] { return done->load(); }));
  io.drain();
  EXPECT_FALSE(by_condition->done());
  done->store(true);
  io.drain();
  EXPECT_FALSE(by_condition->done());  // nothing looks again before a wake
  cancellation.wake();
  io.drain();
  ASSERT_TRUE(by_condition->done());
  EXPECT_TRUE(by_condition->get());
  EXPECT_FALSE(cancellation.is_cancelled());

  auto by_cancellation = io.spawn(cancellation.cancelled_or([] { return false; }));
  io.drain();
  EXPECT_FALSE(by_cancellation->done());
  cancellation.cancel();
  io.drain();
  ASSERT_TRUE(by_cancellation->done());
  EXPECT_TRUE(by_cancellation->get());
}

TEST(CancellationWait, ACancelledWaitEndsWithFalse) {
  IoPump io;
  InvocationCancellation cancellation;
  auto waiting = io.spawn(cancellation.cancelled_or([] { return false; }));
  io.drain();
  waiting->cancel();
  io.drain();
  ASSERT_TRUE(waiting->done());
  EXPECT_FALSE(waiting->aborted());
  EXPECT_FALSE(waiting->get());
}

}  // namespace cancellation_test
}  // namespace wexo::runtime
