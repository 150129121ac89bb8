// Prefetch: a task of its own fetches a source's next value once the last one was taken, keeps it
// for the loop and wakes the loop's notifier; a take reads the next one itself when the source
// holds it already; stop() ends the task and leaves a fetched value.
#include "common/async/prefetch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/channel.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::async {
namespace prefetch_test {

TEST(Prefetch, ValuesComeOutInOrderAndTheNextIsFetchedOnlyAfterATake) {
  wexo::testing::TestIo io;
  auto strand = asio::make_strand(io.executor());
  Channel<int> source(8);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(source.try_send(int(i)), SendStatus::sent);
  Notify ready;
  std::optional<Prefetch<std::optional<int>>> prefetch;
  auto body = [&]() -> asio::awaitable<std::vector<int>> {
    // The executor first: g++ 12 destroys the temporaries of a full expression holding a co_await
    // twice, and the fetch closure holds a copy of the channel.
    const auto executor = co_await asio::this_coro::executor;
    prefetch.emplace(
        executor, [source]() mutable { return source.receive(); }, ready);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
      auto waiting = ready.wait_until([&] { return prefetch->ready(); });
      co_await std::move(waiting);
      // One value waits; the two behind it are still in the source.
      EXPECT_EQ(source.size(), static_cast<std::size_t>(2 - i));
      seen.push_back(prefetch->take().value().value());
    }
    co_return seen;
  };
  EXPECT_EQ(io.run(asio::co_spawn(strand, body(), asio::use_awaitable)), (std::vector<int>{1, 2, 3}));
  // A value that arrives after the stop is not taken from the source.
  auto stopping = [&]() -> asio::awaitable<void> {
    prefetch->stop();
    auto ending = prefetch->stopped();
    co_await std::move(ending);
  };
  io.run(asio::co_spawn(strand, stopping(), asio::use_awaitable));
  ASSERT_EQ(source.try_send(4), SendStatus::sent);
  EXPECT_EQ(source.size(), 1u);
  EXPECT_FALSE(prefetch->ready());
  io.run(asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        prefetch.reset();
        co_return;
      }(),
      asio::use_awaitable));
}

TEST(Prefetch, AValueFetchedBeforeTheStopStaysToBeTaken) {
  wexo::testing::TestIo io;
  auto strand = asio::make_strand(io.executor());
  Channel<int> source(8);
  ASSERT_EQ(source.try_send(7), SendStatus::sent);
  Notify ready;
  std::optional<Prefetch<std::optional<int>>> prefetch;
  auto body = [&]() -> asio::awaitable<std::optional<int>> {
    // The executor first: g++ 12 destroys the temporaries of a full expression holding a co_await
    // twice, and the fetch closure holds a copy of the channel.
    const auto executor = co_await asio::this_coro::executor;
    prefetch.emplace(
        executor, [source]() mutable { return source.receive(); }, ready);
    auto waiting = ready.wait_until([&] { return prefetch->ready(); });
    co_await std::move(waiting);
    prefetch->stop();
    auto ending = prefetch->stopped();
    co_await std::move(ending);
    auto value = prefetch->take();
    prefetch.reset();
    co_return value ? *value : std::nullopt;
  };
  EXPECT_EQ(io.run(asio::co_spawn(strand, body(), asio::use_awaitable)), std::optional<int>(7));
}

TEST(Prefetch, ATakeRefillsTheSlotFromWhatTheSourceHoldsAndTheTaskFetchesOnlyOnceItHasNothing) {
  wexo::testing::TestIo io;
  auto strand = asio::make_strand(io.executor());
  Channel<int> source(8);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(source.try_send(int(i)), SendStatus::sent);
  Notify ready;
  int fetches = 0;
  std::optional<Prefetch<std::optional<int>>> prefetch;
  auto body = [&]() -> asio::awaitable<std::vector<int>> {
    const auto executor = co_await asio::this_coro::executor;
    prefetch.emplace(
        executor,
        [source, &fetches]() mutable {
          ++fetches;
          return source.receive();
        },
        ready, try_receive_of(source));
    std::vector<int> seen;
    auto first = ready.wait_until([&] { return prefetch->ready(); });
    co_await std::move(first);
    // The backlog comes out take after take, each next value read at the take itself.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(prefetch->ready()) << "take " << i;
      seen.push_back(prefetch->take().value().value());
      EXPECT_EQ(source.size(), i < 2 ? static_cast<std::size_t>(1 - i) : 0u);
    }
    EXPECT_FALSE(prefetch->ready());
    EXPECT_EQ(fetches, 1);
    // With nothing left, the task fetches again: a value sent now reaches the slot through it.
    EXPECT_EQ(source.try_send(4), SendStatus::sent);
    auto fourth = ready.wait_until([&] { return prefetch->ready(); });
    co_await std::move(fourth);
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(source.try_send(5), SendStatus::sent);
    // Once stopping, a take reads nothing more from the source, before the task has ended too.
    prefetch->stop();
    seen.push_back(prefetch->take().value().value());
    EXPECT_FALSE(prefetch->ready());
    auto ending = prefetch->stopped();
    co_await std::move(ending);
    EXPECT_FALSE(prefetch->ready());
    EXPECT_EQ(source.size(), 1u);
    prefetch.reset();
    co_return seen;
  };
  EXPECT_EQ(io.run(asio::co_spawn(strand, body(), asio::use_awaitable)), (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace prefetch_test
}  // namespace wexo::async
