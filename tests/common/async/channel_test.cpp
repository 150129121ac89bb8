#include "common/async/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "common/async/io_runtime.hpp"
#include "tests/support/io_pump.hpp"

namespace wexo::async {
namespace channel_test {

using wexo::testing::IoPump;

asio::awaitable<std::vector<int>> receive_all(Channel<int> channel) {
  std::vector<int> got;
  while (auto v = co_await channel.receive()) got.push_back(*v);
  co_return got;
}

TEST(ChannelTest, TrySendOnAFullChannelFailsAtOnceAndKeepsTheValue) {
  Channel<std::string> channel(2);
  EXPECT_EQ(channel.try_send("a"), SendStatus::sent);
  std::string b = "b";
  EXPECT_EQ(channel.try_send(std::move(b)), SendStatus::sent);
  std::string c = "c";
  EXPECT_EQ(channel.try_send(std::move(c)), SendStatus::full);
  // NOLINTNEXTLINE(bugprone-use-after-move): a refused send leaves its value
  EXPECT_EQ(c, "c");  // not moved from
  EXPECT_EQ(channel.size(), 2u);
  channel.close();
  EXPECT_EQ(channel.try_send(std::move(c)), SendStatus::closed);
  // NOLINTNEXTLINE(bugprone-use-after-move): a refused send leaves its value
  EXPECT_EQ(c, "c");
  EXPECT_EQ(channel.try_receive(), "a");
  EXPECT_EQ(channel.try_receive(), "b");
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST(ChannelTest, ZeroCapacityIsRefused) { EXPECT_THROW(Channel<int>(0), std::invalid_argument); }

TEST(ChannelTest, ReceiverWaitsForAValue) {
  IoPump io;
  Channel<int> channel(4);
  auto receiver = io.spawn(channel.receive());
  io.drain();
  EXPECT_FALSE(receiver->done());
  auto copy = channel;  // copies are handles to the same channel
  EXPECT_EQ(copy.try_send(9), SendStatus::sent);
  io.drain();
  ASSERT_TRUE(receiver->done());
  EXPECT_EQ(receiver->get(), 9);
}

TEST(ChannelTest, SendersWaitWhileFullAndAreServedInOrder) {
  IoPump io;
  Channel<int> channel(1);
  std::vector<std::shared_ptr<wexo::testing::Spawned<bool>>> senders;
  for (int v : {1, 2, 3, 4}) {
    senders.push_back(io.spawn(channel.send(v)));
    io.drain();
  }
  EXPECT_TRUE(senders[0]->done());
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(senders[i]->done());
  EXPECT_EQ(channel.try_send(99), SendStatus::full);  // no overtaking the waiting senders

  auto receiver = io.spawn(receive_all(channel));
  io.drain();
  for (auto& s : senders) {
    ASSERT_TRUE(s->done());
    EXPECT_TRUE(s->get());
  }
  channel.close();
  io.drain();
  EXPECT_EQ(receiver->get(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(ChannelTest, CloseDrainsQueuedValuesAndReleasesEveryone) {
  IoPump io;
  Channel<int> full(2);
  ASSERT_EQ(full.try_send(1), SendStatus::sent);
  ASSERT_EQ(full.try_send(2), SendStatus::sent);
  auto blocked_sender = io.spawn(full.send(3));
  Channel<int> empty(2);
  auto blocked_receiver = io.spawn(empty.receive());
  io.drain();

  full.close();
  empty.close();
  io.drain();
  ASSERT_TRUE(blocked_sender->done());
  EXPECT_FALSE(blocked_sender->get());  // closed before its value went in
  ASSERT_TRUE(blocked_receiver->done());
  EXPECT_EQ(blocked_receiver->get(), std::nullopt);

  auto late_sender = io.spawn(full.send(4));
  auto drained = io.spawn(receive_all(full));
  io.drain();
  EXPECT_FALSE(late_sender->get());
  EXPECT_EQ(drained->get(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(full.is_closed());
}

TEST(ChannelTest, CancelledWaitersLeaveNoTrace) {
  IoPump io;
  Channel<int> channel(1);
  auto receiver = io.spawn(channel.receive());
  io.drain();
  receiver->cancel();
  io.drain();
  EXPECT_TRUE(receiver->aborted());
  ASSERT_EQ(channel.try_send(1), SendStatus::sent);  // nobody takes it
  io.drain();
  EXPECT_EQ(channel.size(), 1u);

  auto sender = io.spawn(channel.send(2));
  io.drain();
  sender->cancel();
  io.drain();
  EXPECT_TRUE(sender->aborted());
  EXPECT_EQ(channel.try_receive(), 1);
  EXPECT_EQ(channel.try_receive(), std::nullopt);  // the cancelled sender's value never went in
}

// A receiver woken for a value and cancelled before it ran passes the value to the next receiver.
TEST(ChannelTest, WokenButCancelledReceiverPassesTheValueOn) {
  IoPump io;
  Channel<int> channel(1);
  auto first = io.spawn(channel.receive());
  io.drain();
  auto second = io.spawn(channel.receive());
  io.drain();
  // The value wakes `first`, which is cancelled before it gets to run.
  io.run_in_context([&] {
    EXPECT_EQ(channel.try_send(5), SendStatus::sent);
    first->cancel();
  });
  EXPECT_TRUE(first->aborted());
  ASSERT_TRUE(second->done());
  EXPECT_EQ(second->get(), 5);
}

// A value moved in from a waiting sender is announced like any other: a second parked receiver
// gets it even though the receiver that freed the slot stops receiving.
TEST(ChannelTest, ValueHandedOverFromAWaitingSenderWakesAParkedReceiver) {
  IoPump io;
  Channel<int> channel(1);
  auto first = io.spawn(channel.receive());
  auto second = io.spawn(channel.receive());
  io.drain();
  auto sender = io.spawn(channel.send(2));           // starts once 1 fills the channel: waits
  ASSERT_EQ(channel.try_send(1), SendStatus::sent);  // wakes `first`, which runs after `sender`
  io.drain();
  EXPECT_EQ(first->get(), 1);
  EXPECT_TRUE(sender->get());
  ASSERT_TRUE(second->done());
  EXPECT_EQ(second->get(), 2);
}

asio::awaitable<void> produce(Channel<int> channel, int producer, int count) {
  for (int i = 0; i < count; ++i) co_await channel.send(producer * 1'000'000 + i);
}

TEST(ChannelTest, ManyProducersAndConsumersOnSeveralThreads) {
  constexpr int producers = 4, consumers = 4, per_producer = 5'000;
  IoRuntime io(4);
  io.start();
  Channel<int> channel(8);
  std::vector<std::future<std::vector<int>>> results;
  for (int c = 0; c < consumers; ++c) {
    auto done = std::make_shared<std::promise<std::vector<int>>>();
    results.push_back(done->get_future());
    asio::co_spawn(io.executor(), receive_all(channel), [done](std::exception_ptr e, std::vector<int> got) {
      if (e)
        done->set_exception(e);
      else
        done->set_value(std::move(got));
    });
  }
  std::vector<std::future<void>> produced;
  for (int p = 0; p < producers; ++p) {
    auto done = std::make_shared<std::promise<void>>();
    produced.push_back(done->get_future());
    asio::co_spawn(io.executor(), produce(channel, p, per_producer), [done](std::exception_ptr e) {
      if (e)
        done->set_exception(e);
      else
        done->set_value();
    });
  }
  for (auto& p : produced) p.get();
  channel.close();
  std::map<int, int> count_per_producer;
  for (auto& r : results) {
    std::map<int, int> last;  // each consumer sees every producer's values in increasing order
    for (int v : r.get()) {
      const int p = v / 1'000'000;
      auto [it, fresh] = last.try_emplace(p, v);
      if (!fresh) {
        EXPECT_LT(it->second, v);
        it->second = v;
      }
      ++count_per_producer[p];
    }
  }
  for (int p = 0; p < producers; ++p) EXPECT_EQ(count_per_producer[p], per_producer);
}

}  // namespace channel_test
}  // namespace wexo::async
