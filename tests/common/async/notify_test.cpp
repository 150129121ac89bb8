#include "common/async/notify.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace wexo::async {
namespace notify_test {

// A coroutine waiting on `changed` until `ready` holds; `result` is what its quiet wait ended with.
void start_waiting(asio::io_context& io, const Notify& changed, std::atomic<bool>& ready, std::optional<bool>& result,
                   asio::cancellation_slot slot = {}) {
  asio::co_spawn(
      io,
      [changed, &ready, &result]() -> asio::awaitable<void> {
        asio::awaitable<bool> waiting = changed.wait_until_quietly([&ready] { return ready.load(); });
        result = co_await std::move(waiting);
      },
      asio::bind_cancellation_slot(slot, asio::detached));
  io.poll();  // parked now
}

// How a waiter is woken, and what it ends with: a wake that finds the condition false keeps it
// waiting; notify_waiting() reaches a parked waiter like notify(); a cancellation ends it quietly.
TEST(Notify, AWaiterEndsOnlyOnceItsConditionHoldsOrItIsCancelled) {
  struct Case {
    const char* name;
    bool through_notify_waiting;
    bool cancel;
    std::optional<bool> expected;
  };
  for (const Case& c : {Case{"notify", false, false, true}, Case{"notify_waiting", true, false, true},
                        Case{"cancelled after a false wake", false, true, false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Notify changed;
    std::atomic<bool> ready{false};
    std::optional<bool> result;
    asio::cancellation_signal signal;
    start_waiting(io, changed, ready, result, signal.slot());

    changed.notify();
    io.poll();
    ASSERT_FALSE(result.has_value()) << "woken with its condition still false";

    if (c.cancel) {
      signal.emit(asio::cancellation_type::terminal);
    } else {
      ready = true;
      c.through_notify_waiting ? changed.notify_waiting() : changed.notify();
    }
    io.poll();
    EXPECT_EQ(result, c.expected);
  }
}

// notify_waiting() skips the lock only when nobody waits: a writer on another thread that sets the
// condition and calls it while the waiter parks never leaves the waiter behind.
TEST(Notify, NotifyWaitingFromAnotherThreadIsNeverMissed) {
  for (int round = 0; round < 200; ++round) {
    asio::io_context io;
    Notify changed;
    std::atomic<bool> ready{false};
    std::optional<bool> result;
    std::thread writer([&] {
      ready.store(true, std::memory_order_seq_cst);
      changed.notify_waiting();
    });
    start_waiting(io, changed, ready, result);
    writer.join();
    io.run_for(std::chrono::seconds(5));
    ASSERT_EQ(result, true) << "round " << round;
  }
}

}  // namespace notify_test
}  // namespace wexo::async
