/*
 * Checks OneShot, a sender and receiver pair that passes on at most one value. The tests cover a
 * value sent before or during the wait, either end being dropped, and a receive cancelled just
 * after a value woke it. Parked receivers run on an IoPump, so a drain() must follow a send or a
 * drop before the result is read.
 */
#include "common/async/oneshot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace oneshot_test {

using wexo::testing::IoPump;

TEST(OneShotTest, DeliversTheValueToTheWaitingReceiver) {
  IoPump io;
  // A unique_ptr cannot be copied, so this also shows that the value is moved all the way through.
  auto [tx, rx] = OneShot<std::unique_ptr<std::string>>::make();
  auto got = io.spawn(rx.receive());
  io.drain();
  EXPECT_FALSE(got->done());
  EXPECT_FALSE(tx.is_closed());
  EXPECT_TRUE(tx.send(std::make_unique<std::string>("reply")));
  EXPECT_FALSE(tx.send(std::make_unique<std::string>("again")));  // spent
  io.drain();
  ASSERT_TRUE(got->done());
  auto value = got->get();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(**value, "reply");
}

TEST(OneShotTest, ValueSentBeforeReceiveIsKept) {
  IoPump io;
  auto [tx, rx] = OneShot<int>::make();
  EXPECT_TRUE(tx.send(3));
  auto got = io.spawn(rx.receive());
  io.drain();
  EXPECT_EQ(got->get(), 3);
  EXPECT_EQ(rx.try_receive(), std::nullopt);  // taken
}

TEST(OneShotTest, ReceiverLearnsTheSenderWasDropped) {
  IoPump io;
  auto pair = OneShot<int>::make();
  // Both ends are moved out of the pair, so that one can be destroyed alone while the other lives
  // on.
  auto rx = std::move(pair.second);
  auto got = io.spawn(rx.receive());
  io.drain();
  { auto dropped = std::move(pair.first); }
  // Destroying the sender wakes the parked receiver, which ends with an empty optional and no
  // exception.
  io.drain();
  ASSERT_TRUE(got->done());
  EXPECT_EQ(got->get(), std::nullopt);
}

TEST(OneShotTest, SenderLearnsTheReceiverWasDropped) {
  auto pair = OneShot<int>::make();
  auto tx = std::move(pair.first);
  { auto dropped = std::move(pair.second); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

TEST(OneShotTest, CancelledReceiveLeavesTheValueForTheNextOne) {
  IoPump io;
  auto pair = OneShot<int>::make();
  auto& tx = pair.first;  // a plain reference: clang 14 cannot capture structured bindings
  auto& rx = pair.second;
  auto first = io.spawn(rx.receive());
  io.drain();
  // Send and cancel share one handler, so the receiver cannot resume between them.
  io.run_in_context([&] {  // the value wakes `first`, which is cancelled before it runs
    EXPECT_TRUE(tx.send(8));
    first->cancel();
  });
  EXPECT_TRUE(first->aborted());
  // The value was still in the channel when the wait was aborted, so a later receive finds it.
  EXPECT_EQ(rx.try_receive(), 8);
}

// The quiet receive: cancelled, it gives none instead of throwing and leaves the value; else what
// receive() gives.
TEST(OneShotTest, QuietReceiveEndsWithoutAnExceptionAndLeavesTheValue) {
  IoPump io;
  auto pair = OneShot<int>::make();
  auto& tx = pair.first;
  auto& rx = pair.second;
  auto first = io.spawn(rx.receive_quietly());
  io.drain();
  io.run_in_context([&] {
    EXPECT_TRUE(tx.send(8));
    first->cancel();
  });
  ASSERT_TRUE(first->done());
  EXPECT_FALSE(first->aborted());
  // The outer optional is empty: the wait was cancelled, which says nothing about the sender.
  EXPECT_EQ(first->get(), std::nullopt);
  auto second = io.spawn(rx.receive_quietly());
  io.drain();
  // The value 8 that the cancelled receive left comes out wrapped twice: the outer optional says
  // the wait ended by itself, the inner one is what receive() would give.
  EXPECT_EQ(second->get(), std::optional<std::optional<int>>(8));
  auto dropped = OneShot<int>::make();
  auto& gone_rx = dropped.second;
  { auto gone_tx = std::move(dropped.first); }
  auto third = io.spawn(gone_rx.receive_quietly());
  io.drain();
  // Outer set, inner empty: the wait ended by itself because the sender is gone. A plain nullopt
  // here would mean cancelled, so the two cases must not be merged.
  EXPECT_EQ(third->get(), std::optional<std::optional<int>>(std::optional<int>()));
}

}  // namespace oneshot_test
}  // namespace wexo::async
