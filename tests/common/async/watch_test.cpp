/*
 * Checks a value holder whose receivers wait for changes and see the newest value, not every step.
 * Each receiver tracks what it has seen, so one copy can lag behind another. The tests spawn a
 * wait, drain the pump so that it is pending, then set, close or cancel and drain again.
 */
#include "common/async/watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace watch_test {

using wexo::testing::IoPump;

// The receiver is taken by value, so the observer's progress does not mark anything as seen on the
// caller's own receiver. The loop ends at the empty optional that closing produces.
asio::awaitable<std::vector<std::string>> observe(Watch<std::string>::Receiver rx) {
  std::vector<std::string> seen;
  while (auto v = co_await rx.changed()) seen.push_back(*v);
  co_return seen;
}

TEST(WatchTest, ReceiversSeeTheLatestValueAndSkipSteps) {
  IoPump io;
  auto watch = std::make_unique<Watch<std::string>>("starting");
  auto rx = watch->subscribe();
  EXPECT_EQ(rx.get(), "starting");
  EXPECT_FALSE(rx.has_changed());
  auto log = io.spawn(observe(rx));
  io.drain();

  watch->set("connecting");
  io.drain();
  watch->set("ready");
  watch->set("degraded");         // set twice before the observer runs: it sees the newest only
  EXPECT_TRUE(rx.has_changed());  // `rx` itself has seen nothing yet
  io.drain();
  // The version counts all three sets, including the one the observer skipped.
  EXPECT_EQ(watch->version(), 3u);
  EXPECT_EQ(watch->get(), "degraded");

  watch.reset();  // closing ends the observer
  io.drain();
  ASSERT_TRUE(log->done());
  EXPECT_EQ(log->get(), (std::vector<std::string>{"connecting", "degraded"}));
}

TEST(WatchTest, UnseenValueIsDeliveredBeforeClosing) {
  IoPump io;
  Watch<int> watch(0);
  auto rx = watch.subscribe();
  watch.set(1);
  watch.close();
  watch.set(2);  // ignored once closed
  auto first = io.spawn(rx.changed());
  io.drain();
  // Closing does not discard the pending 1; the empty result comes only on the wait after it.
  EXPECT_EQ(first->get(), 1);
  auto second = io.spawn(rx.changed());
  io.drain();
  EXPECT_EQ(second->get(), std::nullopt);
}

TEST(WatchTest, CancelledWaitLeavesTheChangeUnseen) {
  IoPump io;
  Watch<int> watch(0);
  auto rx = watch.subscribe();
  auto waiter = io.spawn(rx.changed());
  io.drain();
  waiter->cancel();
  io.drain();
  EXPECT_TRUE(waiter->aborted());
  watch.set(5);
  auto next = io.spawn(rx.changed());
  io.drain();
  EXPECT_EQ(next->get(), 5);
}

TEST(WatchTest, QuietWaitEndsWithoutAnExceptionAndLeavesTheChangeUnseen) {
  IoPump io;
  Watch<int> watch(0);
  auto rx = watch.subscribe();
  auto waiter = io.spawn(rx.changed_quietly());
  io.drain();
  waiter->cancel();
  io.drain();
  ASSERT_TRUE(waiter->done());
  EXPECT_FALSE(waiter->aborted());
  // An empty outer optional means the wait was cancelled.
  EXPECT_EQ(waiter->get(), std::nullopt);
  watch.set(5);
  auto next = io.spawn(rx.changed_quietly());
  io.drain();
  EXPECT_EQ(next->get(), std::optional<std::optional<int>>(5));
  watch.close();
  auto closed = io.spawn(rx.changed_quietly());
  io.drain();
  // Here the outer optional is filled and the inner one empty, which means closed.
  EXPECT_EQ(closed->get(), std::optional<std::optional<int>>(std::optional<int>()));
}

}  // namespace watch_test
}  // namespace wexo::async
