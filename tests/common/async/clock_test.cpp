/*
 * Checks that ManualClock moves only when told and wakes sleepers by deadline, and that
 * SystemClock follows the real clocks. Advancing a ManualClock makes sleepers due and returns how
 * many; their code after the sleep runs later, when the IoPump is drained or on an IoRuntime
 * thread. The tests therefore let sleepers park first, then advance, then let them run before
 * reading the log.
 */
#include "common/async/clock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>
#include <string>
#include <vector>

#include "common/async/io_runtime.hpp"
#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace clock_test {

using namespace std::chrono_literals;
using wexo::testing::IoPump;

asio::awaitable<void> sleep_then_log(Clock& clock, Clock::duration d, std::string name, std::vector<std::string>& log) {
  co_await clock.sleep_for(d);
  log.push_back(std::move(name));
}

asio::awaitable<void> sleep_then_set(Clock& clock, Clock::duration d, std::promise<void>& woke) {
  co_await clock.sleep_for(d);
  woke.set_value();
}

TEST(ManualClockTest, StartsAtAFixedWallTimeAndMovesOnlyWhenTold) {
  ManualClock clock;
  EXPECT_EQ(clock.wall_ms(), ManualClock::default_start_wall_ms);
  const auto steady = clock.steady_now();
  EXPECT_EQ(clock.steady_now(), steady);

  // Nobody sleeps yet, so the count of woken sleepers is 0; both times still move by the same 150
  // s.
  EXPECT_EQ(clock.advance(150s), 0u);
  EXPECT_EQ(clock.steady_now() - steady, 150s);
  EXPECT_EQ(clock.wall_ms(), ManualClock::default_start_wall_ms + 150'000);

  clock.set_wall_ms(42);  // a wall-clock jump leaves steady time alone
  EXPECT_EQ(clock.wall_ms(), 42);
  EXPECT_EQ(clock.steady_now() - steady, 150s);
  clock.advance(-5s);  // time never runs backwards
  EXPECT_EQ(clock.wall_ms(), 42);
  EXPECT_EQ(clock.steady_now() - steady, 150s);
}

TEST(ManualClockTest, WakesDueSleepersInDeadlineOrder) {
  IoPump io;
  ManualClock clock;
  std::vector<std::string> log;
  // The names are listed out of deadline order, and two share 10 ms, so the log shows both the
  // sorting by deadline and the spawn order among equals.
  for (auto [name, d] : std::vector<std::pair<std::string, Clock::duration>>{
           {"30ms", 30ms}, {"10ms-first", 10ms}, {"20ms", 20ms}, {"10ms-second", 10ms}, {"1h", 1h}})
    io.spawn(sleep_then_log(clock, d, name, log));
  io.drain();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(clock.sleepers(), 5u);
  EXPECT_EQ(clock.next_deadline(), clock.steady_now() + 10ms);

  clock.advance(9ms);
  io.drain();
  EXPECT_TRUE(log.empty());

  // 9 ms + 16 ms = 25 ms: the two 10 ms sleepers and the 20 ms one are due, while 30 ms and 1 h
  // stay parked.
  EXPECT_EQ(clock.advance(16ms), 3u);  // now at 25 ms
  io.drain();
  EXPECT_EQ(log, (std::vector<std::string>{"10ms-first", "10ms-second", "20ms"}));

  // One jump passes both remaining deadlines, and the log still gets them in deadline order. No
  // drain follows, because the pump's own advance also runs the woken coroutines.
  io.advance(clock, 10h);
  EXPECT_EQ(log, (std::vector<std::string>{"10ms-first", "10ms-second", "20ms", "30ms", "1h"}));
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(clock.next_deadline(), std::nullopt);
}

TEST(ManualClockTest, PastDeadlinesCompleteWithoutAdvancing) {
  IoPump io;
  ManualClock clock;
  // None of these three deadlines lies in the future, so each sleep must end without a call to
  // advance().
  auto zero = io.spawn(clock.sleep_for(0s));
  auto negative = io.spawn(clock.sleep_for(-1s));
  auto past = io.spawn(clock.sleep_until(clock.steady_now() - 1h));
  io.drain();
  EXPECT_TRUE(zero->done());
  EXPECT_TRUE(negative->done());
  EXPECT_TRUE(past->done());
  EXPECT_FALSE(past->failed());
}

TEST(ManualClockTest, CancelledSleepThrowsAbortedAndLeaves) {
  IoPump io;
  ManualClock clock;
  auto sleeper = io.spawn(clock.sleep_for(Clock::duration::max()));  // saturates, no overflow
  io.drain();
  // Now plus the longest duration would overflow; the deadline is held at the largest time point
  // instead.
  EXPECT_EQ(clock.next_deadline(), Clock::steady_time::max());
  sleeper->cancel();
  io.drain();
  ASSERT_TRUE(sleeper->done());
  EXPECT_TRUE(sleeper->aborted());
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClockTest, WaitForSleepersSeesCoroutinesOnOtherThreads) {
  std::promise<void> woke;  // outlives the io threads
  ManualClock clock;
  IoRuntime io(2);
  io.start();
  asio::co_spawn(io.executor(), sleep_then_set(clock, 5min, woke), asio::detached);
  // The coroutine starts on another thread. Advancing before it sleeps would let it compute its
  // deadline from the later time, and nothing would wake it then.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Only one coroutine sleeps, so waiting for two gives up after 1 ms and returns false.
  EXPECT_FALSE(clock.wait_for_sleepers(2, 1ms));
  // One nanosecond short of the deadline keeps the sleeper parked; the next one reaches it
  // exactly, which is enough to wake it.
  clock.advance(5min - 1ns);
  EXPECT_EQ(clock.sleepers(), 1u);
  clock.advance(1ns);
  EXPECT_EQ(woke.get_future().wait_for(10s), std::future_status::ready);
}

TEST(SystemClockTest, FollowsTheRealClocks) {
  Clock& clock = SystemClock::instance();
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto wall = clock.wall_ms();
  EXPECT_GE(wall, before);
  // The upper bound is wide so that a slow machine passes, yet a wrong unit or epoch would not.
  EXPECT_LE(wall - before, 60'000);

  IoRuntime io(1);
  io.start();
  const auto start = clock.steady_now();
  // The real sleep needs a running io thread; block_on holds the test thread until it ends.
  io.block_on(clock.sleep_for(2ms));
  EXPECT_GE(clock.steady_now() - start, 2ms);
}

}  // namespace clock_test
}  // namespace wexo::async
