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
// lock that the condition takes). wait_until() honours Asio cancellation (operation_aborted).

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

  // Completes once `ready()` holds.
  template <class F>
  asio::awaitable<void> wait_until(F ready) const {
    auto s = state_;
    {
      std::lock_guard lock(s->mutex);
      if (ready()) co_return;
    }
    co_await s->waiters.wait_until(detail::ReadyCheck(ready));
  }

 private:
  struct State {
    std::mutex mutex;
    detail::WaitQueue waiters{mutex};
  };
  std::shared_ptr<State> state_;
};

}  // namespace wexo::async
