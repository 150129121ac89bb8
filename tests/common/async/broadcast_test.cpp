#include "common/async/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace {

using wexo::testing::IoPump;
using Kind = BroadcastError::Kind;

TEST(BroadcastTest, LaggingReceiverGetsTheLagThenTheOldestKeptEvent) {
  Broadcast<int> events(64);
  auto rx = events.subscribe();
  for (int i = 0; i < 100; ++i) events.send(i);

  IoPump io;
  auto lag = io.spawn(rx.receive());
  io.drain();
  auto r = lag->get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (BroadcastError{Kind::lagged, 36}));
  for (int expected = 36; expected < 100; ++expected) {
    auto next = rx.try_receive();
    ASSERT_TRUE(next.has_value()) << expected;
    EXPECT_EQ(*next, expected);
  }
  EXPECT_EQ(rx.try_receive().error().kind, Kind::empty);
}

TEST(BroadcastTest, EveryReceiverGetsEveryEvent) {
  IoPump io;
  Broadcast<std::string> events(4);
  auto a = events.subscribe();
  auto b = events.subscribe();
  EXPECT_EQ(events.receiver_count(), 2u);
  auto a_next = io.spawn(a.receive());
  auto b_next = io.spawn(b.receive());
  io.drain();
  EXPECT_EQ(events.send("hello"), 2u);
  io.drain();
  EXPECT_EQ(a_next->get().value(), "hello");
  EXPECT_EQ(b_next->get().value(), "hello");

  auto late = events.subscribe();  // sees only what comes after
  events.send("world");
  EXPECT_EQ(late.try_receive().value(), "world");
  EXPECT_EQ(a.try_receive().value(), "world");
  { auto gone = std::move(b); }
  EXPECT_EQ(events.receiver_count(), 2u);  // a and late
}

TEST(BroadcastTest, ReceiversDrainThenSeeClosed) {
  IoPump io;
  auto events = std::make_unique<Broadcast<int>>(8);
  auto rx = events->subscribe();
  events->send(1);
  events->send(2);
  events.reset();
  std::vector<int> got;
  for (;;) {
    auto r = io.spawn(rx.receive());
    io.drain();
    auto v = r->get();
    if (!v) {
      EXPECT_EQ(v.error().kind, Kind::closed);
      break;
    }
    got.push_back(*v);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(BroadcastTest, CancelledReceiveLosesNothing) {
  IoPump io;
  Broadcast<int> events(2);
  auto rx = events.subscribe();
  auto waiter = io.spawn(rx.receive());
  io.drain();
  io.run_in_context([&] {  // the event wakes `waiter`, which is cancelled before it runs
    events.send(4);
    waiter->cancel();
  });
  EXPECT_TRUE(waiter->aborted());
  EXPECT_EQ(rx.try_receive().value(), 4);
}

TEST(BroadcastTest, ZeroCapacityIsRefused) { EXPECT_THROW(Broadcast<int>(0), std::invalid_argument); }

}  // namespace
}  // namespace wexo::async

namespace wexo::async {
namespace {

// A context that ends while one coroutine owns a broadcast and another, on a strand, waits on it:
// ending the owner closes the broadcast, whose wake finds the strand shut down and drops the waiter
// on the spot. Dropping the waiter's receiver then must not wait for the mutex the wake holds.
TEST(Broadcast, AContextThatEndsWhileAReceiverWaitsOnAStrandDropsBothCleanly) {
  auto finished = std::make_shared<std::atomic<int>>(0);
  {
    boost::asio::io_context context;
    auto owner = [](std::shared_ptr<std::atomic<int>> finished) -> boost::asio::awaitable<void> {
      Broadcast<int> events(4);
      auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
      auto waiter = [](Broadcast<int>::Receiver receiver,
                       std::shared_ptr<std::atomic<int>> finished) -> boost::asio::awaitable<void> {
        struct Count {
          std::shared_ptr<std::atomic<int>> finished;
          ~Count() { ++*finished; }
        } count{std::move(finished)};
        (void)co_await receiver.receive();
      };
      boost::asio::co_spawn(strand, waiter(events.subscribe(), finished), boost::asio::detached);
      boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(boost::asio::use_awaitable);
    };
    boost::asio::co_spawn(context, owner(finished), boost::asio::detached);
    for (int i = 0; i < 10; ++i) context.poll();
  }  // the context ends here, with both coroutines suspended
  EXPECT_EQ(finished->load(), 1) << "the waiting coroutine's frame was dropped";
}

}  // namespace
}  // namespace wexo::async
