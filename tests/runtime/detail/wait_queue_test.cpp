/*
 * Drives a condition wait on one thread: a coroutine waits on a shared queue, and each poll of the
 * io_context lets it run as far as it can. The tests then wake or cancel it and read an optional
 * that stays empty while the wait is pending.
 */
#include "runtime/detail/wait_queue.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace wexo::runtime::detail {
namespace wait_queue_test {

namespace asio = boost::asio;

// A waiter queued on `queue` until `ready` holds; `result` is what the wait ended with.
void start_waiting(asio::io_context& io, std::shared_ptr<WaitQueue> queue, std::atomic<bool>& ready,
                   std::optional<bool>& result, asio::cancellation_slot slot = {}) {
  asio::co_spawn(
      io,
      [queue, &ready, &result]() -> asio::awaitable<void> {
        std::function<bool()> check = [&ready] { return ready.load(); };
        asio::awaitable<bool> waiting = wait_until_quietly(queue, std::move(check));
        // `ready` and `result` are captured by reference and must outlive the coroutine.
        result = co_await std::move(waiting);
      },
      asio::bind_cancellation_slot(slot, asio::detached));
  io.poll();  // queued now
}

TEST(WaitQueue, AWakeThatFindsTheConditionFalseKeepsTheWaiterWaiting) {
  asio::io_context io;
  auto queue = std::make_shared<WaitQueue>();
  std::atomic<bool> ready{false};
  std::optional<bool> result;
  start_waiting(io, queue, ready, result);

  queue->wake_all();
  io.poll();
  EXPECT_FALSE(result.has_value()) << "woken with its condition still false";

  // Set before the wake, so the check that follows the wake sees true. The earlier fruitless wake
  // must have left the waiter where this one reaches it.
  ready = true;
  queue->wake_waiting();
  io.poll();
  EXPECT_EQ(result, true);
}

TEST(WaitQueue, AWaitCancelledAfterAWakeThatFoundTheConditionFalseEndsQuietly) {
  asio::io_context io;
  auto queue = std::make_shared<WaitQueue>();
  std::atomic<bool> ready{false};
  std::optional<bool> result;
  asio::cancellation_signal signal;
  start_waiting(io, queue, ready, result, signal.slot());

  queue->wake_all();
  io.poll();
  ASSERT_FALSE(result.has_value());
  signal.emit(asio::cancellation_type::terminal);
  io.poll();
  // False rather than empty: the cancelled wait returned a value. An exception would have skipped
  // the assignment.
  EXPECT_EQ(result, false);
}

}  // namespace wait_queue_test
}  // namespace wexo::runtime::detail
