#include "common/async/broadcast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace {

using testing::IoPump;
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

TEST(BroadcastTest, ZeroCapacityIsRefused) {
  EXPECT_THROW(Broadcast<int>(0), std::invalid_argument);
}

}  // namespace
}  // namespace wexo::async
