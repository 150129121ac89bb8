#pragma once
// Wakes coroutines that wait for a condition on state they share with the notifier: the waiter
// looks at the condition before it parks and after every notify, so a change made before notify()
// is never missed. Copies are handles to the same notifier.
//
//   Notify changed;
//   co_await changed.wait_until([&] { return slot.has_value(); });   // the waiting side
//   slot = value; changed.notify();                                     // the changing side
//
// The condition runs under the notifier's own lock, on the thread of whoever waits or notifies
// at that moment: what it reads must be safe to read there (state of one strand, or guarded by a
// lock that the condition takes). wait_until() honours Asio cancellation (operation_aborted);
// wait_until_quietly() ends a cancelled wait with false instead.
//
// notify_waiting() is notify() for a hot path that changes the state with a sequentially
// consistent atomic write which the condition reads sequentially consistently: it takes the lock
// only when a coroutine waits or is about to look at its condition, and is never missed (either
// that look sees the write, or this call sees the waiter).

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "common/async/awaitable.hpp"
#include "common/async/wait_queue.hpp"

namespace wexo::async {

class Notify {
 public:
  Notify() : state_(std::make_shared<State>()) {}

  // Wakes every coroutine waiting now, to look at its condition again.
  void notify() const {
    std::lock_guard lock(state_->mutex);
    state_->waiters.notify_all();
  }

  // notify(), only when some coroutine waits (see the header's comment for when that is enough).
  void notify_waiting() const {
    if (state_->waiting.load(std::memory_order_seq_cst) != 0) notify();
  }

  // Completes once `ready()` holds.
  template <class F>
  asio::awaitable<void> wait_until(F ready) const {
    auto s = state_;
    Counted counted(*s);
    {
      std::lock_guard lock(s->mutex);
      if (ready()) co_return;
    }
    asio::awaitable<void> waiting = s->waiters.wait_until(detail::ReadyCheck(ready));
    co_await std::move(waiting);
  }

  // The same, except that a cancelled wait ends with false instead of an exception (true: `ready()`
  // held). For waits that lose a race on every run.
  template <class F>
  asio::awaitable<bool> wait_until_quietly(F ready) const {
    auto s = state_;
    Counted counted(*s);
    {
      std::lock_guard lock(s->mutex);
      if (ready()) co_return true;
    }
    asio::awaitable<bool> waiting = s->waiters.wait_until_quietly(detail::ReadyCheck(ready));
    co_return co_await std::move(waiting);
  }

 private:
  struct State {
    std::mutex mutex;
    detail::WaitQueue waiters{mutex};
    // Coroutines inside wait_until*, counted before their first look at the condition.
    std::atomic<std::size_t> waiting{0};
  };
  class Counted {
   public:
    explicit Counted(State& state) : state_(state) { state_.waiting.fetch_add(1, std::memory_order_seq_cst); }
    ~Counted() { state_.waiting.fetch_sub(1, std::memory_order_seq_cst); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

   private:
    State& state_;
  };
  std::shared_ptr<State> state_;
};

}  // namespace wexo::async
