/*
 * Checks that an operation run under a deadline ends in exactly one way: its value, its exception,
 * a timeout error or the caller's cancellation. Time comes from a manual clock, so the tests move
 * it to an exact instant and drain the pump to let the coroutines react. A drain must precede the
 * first advance, since the sleeps start only once the spawned task has run. The number of sleepers
 * left on the clock shows whether the losing side was really cancelled.
 */
#include "common/async/timeout.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/async/channel.hpp"
#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace timeout_test {

using namespace std::chrono_literals;
using wexo::testing::IoPump;

asio::awaitable<int> after(Clock& clock, Clock::duration d, int value) {
  co_await clock.sleep_for(d);
  co_return value;
}

asio::awaitable<int> fail_after(Clock& clock, Clock::duration d) {
  co_await clock.sleep_for(d);
  throw std::runtime_error("backend refused");
}

asio::awaitable<void> nothing(Clock& clock, Clock::duration d) { co_await clock.sleep_for(d); }

TEST(TimeoutTest, ValueArrivingFirstWinsAndStopsTheTimer) {
  IoPump io;
  ManualClock clock;
  auto task = io.spawn(with_timeout(clock, 10s, after(clock, 3s, 7)));
  io.drain();
  // One sleep belongs to the operation (3s) and one to the deadline (10s). Advancing by 3s wakes
  // only the first, so a count of zero afterwards can only come from cancelling the second.
  EXPECT_EQ(clock.sleepers(), 2u);
  io.advance(clock, 3s);
  ASSERT_TRUE(task->done());
  auto result = task->get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 7);
  EXPECT_EQ(clock.sleepers(), 0u);  // the losing sleep was cancelled
}

TEST(TimeoutTest, TimesOutExactlyAtTheDeadlineAndCancelsTheOperation) {
  IoPump io;
  ManualClock clock;
  Channel<int> channel(1);
  auto task = io.spawn(with_timeout(clock, 150s, channel.receive()));
  io.drain();
  // One nanosecond short of the deadline must still count as in time; the next nanosecond makes
  // the elapsed time exactly 150s, which must count as timed out.
  io.advance(clock, 150s - 1ns);
  EXPECT_FALSE(task->done());
  io.advance(clock, 1ns);
  ASSERT_TRUE(task->done());
  auto result = task->get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), TimedOut{});
  // The cancelled receive left the channel: a value sent now stays for the next receiver.
  ASSERT_EQ(channel.try_send(5), SendStatus::sent);
  io.drain();
  EXPECT_EQ(channel.try_receive(), 5);
}

TEST(TimeoutTest, OperationFailureIsRethrownAtOnce) {
  IoPump io;
  ManualClock clock;
  auto task = io.spawn(with_timeout(clock, 1h, fail_after(clock, 1s)));
  io.drain();
  io.advance(clock, 1s);  // the hour-long timer must not hold the failure back
  ASSERT_TRUE(task->done());
  // The operation's exception comes out of get() and is not folded into the error side of the
  // result, which is kept for the timeout.
  EXPECT_THROW((void)task->get(), std::runtime_error);
}

TEST(TimeoutTest, VoidOperations) {
  IoPump io;
  ManualClock clock;
  auto quick = io.spawn(with_timeout(clock, 2s, nothing(clock, 1s)));
  auto slow = io.spawn(with_timeout(clock, 2s, nothing(clock, 3s)));
  io.drain();
  io.advance(clock, 1s);
  ASSERT_TRUE(quick->done());
  EXPECT_TRUE(quick->get().has_value());
  // At 1s the quick operation ends inside its 2s limit. The slow one needs 3s, so the second
  // advance brings the clock to its 2s deadline first and it times out.
  EXPECT_FALSE(slow->done());
  io.advance(clock, 1s);
  ASSERT_TRUE(slow->done());
  EXPECT_FALSE(slow->get().has_value());
}

TEST(TimeoutTest, CancellingTheCallerCancelsBothSides) {
  IoPump io;
  ManualClock clock;
  auto task = io.spawn(with_timeout(clock, 1h, after(clock, 1h, 1)));
  io.drain();
  task->cancel();
  io.drain();
  ASSERT_TRUE(task->done());
  // Cancellation from outside is reported as an aborted task, not as a timeout, and both hour-long
  // sleeps must leave the clock.
  EXPECT_TRUE(task->aborted());
  EXPECT_EQ(clock.sleepers(), 0u);
}

// A manual clock that counts the sleeps that would throw when cancelled.
class CountingClock final : public Clock {
 public:
  wall_time wall_now() const override { return inner.wall_now(); }
  steady_time steady_now() const override { return inner.steady_now(); }
  asio::awaitable<void> sleep_until(steady_time deadline) override {
    // Counted at the call, before the sleep is awaited, so even a sleep that ends normally would
    // show up. The quiet variant below is forwarded without counting.
    ++throwing_sleeps;
    return inner.sleep_until(deadline);
  }
  asio::awaitable<bool> try_sleep_until(steady_time deadline) override { return inner.try_sleep_until(deadline); }

  ManualClock inner;
  int throwing_sleeps = 0;
};

// The deadline's sleep is cancelled whenever the operation ends first (nearly every call): it ends
// quietly, and each way a race ends gives the same outcome as before.
TEST(TimeoutTest, TheLosingSleepEndsWithoutAnException) {
  enum class End { value, deadline, caller_cancelled };
  for (const End end : {End::value, End::deadline, End::caller_cancelled}) {
    SCOPED_TRACE(static_cast<int>(end));
    IoPump io;
    CountingClock clock;
    Channel<int> channel(1);
    auto task = io.spawn(with_timeout(clock, 10s, channel.receive()));
    io.drain();
    // Only the deadline sleeps on the clock here; the operation waits on the channel.
    EXPECT_EQ(clock.inner.sleepers(), 1u);
    switch (end) {
      case End::value: ASSERT_EQ(channel.try_send(4), SendStatus::sent); break;
      case End::deadline: clock.inner.advance(10s); break;
      case End::caller_cancelled: task->cancel(); break;
    }
    io.drain();
    ASSERT_TRUE(task->done());
    EXPECT_EQ(clock.throwing_sleeps, 0);
    EXPECT_EQ(clock.inner.sleepers(), 0u);
    if (end == End::caller_cancelled) {
      EXPECT_TRUE(task->aborted());
      // An aborted task is judged by its state alone; the checks on the result below apply to the
      // other two endings.
      continue;
    }
    auto result = task->get();
    if (end == End::value) {
      ASSERT_TRUE(result.has_value());
      // Two layers are nested here: the outer result tells a value from a timeout, and the inner
      // optional is what the channel's receive returned.
      EXPECT_EQ(*result, std::optional<int>(4));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), TimedOut{});
    }
  }
}

// A value that arrives exactly as the timer fires is either returned or left in the channel,
// whichever side Asio runs first: it is never lost.
TEST(TimeoutTest, ValueRacingTheDeadlineIsNeverLost) {
  for (const bool send_first : {true, false}) {
    SCOPED_TRACE(send_first ? "send, then deadline" : "deadline, then send");
    IoPump io;
    ManualClock clock;
    Channel<std::string> channel(4);
    auto task = io.spawn(with_timeout(clock, 5s, channel.receive()));
    io.drain();
    if (send_first) {
      ASSERT_EQ(channel.try_send("payload"), SendStatus::sent);
    }
    // No drain happens between the send and the advance, in either order, so the waiting task
    // meets both events in the same drain.
    clock.advance(5s);
    if (!send_first) {
      ASSERT_EQ(channel.try_send("payload"), SendStatus::sent);
    }
    io.drain();
    ASSERT_TRUE(task->done());
    auto result = task->get();
    // Adds two yes/no checks: the payload was returned, or it is still in the channel. A sum of 0
    // would mean it was lost and 2 that it was delivered twice, so only 1 passes for both orders.
    const int seen = (result.has_value() && *result == std::optional<std::string>("payload")) +
                     (channel.try_receive() == std::optional<std::string>("payload"));
    EXPECT_EQ(seen, 1);
  }
}

}  // namespace timeout_test
}  // namespace wexo::async
