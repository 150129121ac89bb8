// WakeTimer: one sleep until the wake time last set; a new time ends the sleep in progress and
// starts another; a reached wake waits to be taken, and the take starts the next sleep.
#include "common/async/wake_timer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/support/test_io.hpp"

namespace wexo::async {
namespace wake_timer_test {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WakeTimer, ANewWakeTimeReplacesTheSleepAndAReachedWakeWaitsToBeTaken) {
  wexo::testing::TestIo io;
  auto strand = asio::make_strand(io.executor());
  ManualClock clock;
  Notify ready;
  const auto start = clock.steady_now();
  std::optional<WakeTimer> timer;
  auto on_strand = [&](auto step) {
    io.run(asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
          step();
          co_return;
        }(),
        asio::use_awaitable));
  };
  on_strand([&] { timer.emplace(strand, clock, start + 3s, ready); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.next_deadline(), start + 3s);
  on_strand([&] { timer->set(start + 5s); });
  // The earlier sleep ends and one sleep until the new time takes its place.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1 && clock.next_deadline() == start + 5s; }));
  clock.advance(4s);
  bool early = true;
  on_strand([&] { early = timer->reached(); });
  EXPECT_FALSE(early);
  clock.advance(1s);
  auto reached = [&]() -> asio::awaitable<bool> {
    auto waiting = ready.wait_until([&] { return timer->reached(); });
    co_await std::move(waiting);
    timer->set(start + 8s);
    co_return timer->take();
  };
  EXPECT_TRUE(io.run(asio::co_spawn(strand, reached(), asio::use_awaitable)));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.next_deadline(), start + 8s);
  auto stopping = [&]() -> asio::awaitable<void> {
    timer->stop();
    auto ending = timer->stopped();
    co_await std::move(ending);
  };
  io.run(asio::co_spawn(strand, stopping(), asio::use_awaitable));
  EXPECT_EQ(clock.sleepers(), 0u);
  on_strand([&] { timer.reset(); });
}

}  // namespace wake_timer_test
}  // namespace wexo::async
