#pragma once
// WaitQueue: the list of coroutines waiting for a condition of some shared state, behind a mutex.
// It carries InvocationCancellation and the activity counter until the project's common
// asynchronous primitives take their place.
//
// A waiter registers and tests its condition under the queue's lock; whoever changes the state does
// so first and then calls wake_all(), which takes the same lock. So a change is never missed: either
// the waiter's test sees it or the waiter is already queued when wake_all runs. Every queued waiter
// is completed exactly once: by wake_all, or by the cancellation of its own wait.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wexo::runtime::detail {

class WaitQueue {
 public:
  WaitQueue();
  ~WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Wakes every waiter queued now; each tests its condition again and waits on while it is false.
  // Callable from any thread.
  void wake_all();
  // The same, except that it does not take the lock when nobody waits. Only for a change of state
  // made by a sequentially consistent atomic write before this call, which the waiters' ready
  // check reads sequentially consistently: then either that check sees the change or this call
  // sees the waiter. It may also see a waiter that saw the change already and has queued again for
  // the next one; that waiter finds its condition false and goes on waiting.
  void wake_waiting();

  struct Waiter;

 private:
  friend boost::asio::awaitable<bool> wait_until_quietly(std::shared_ptr<WaitQueue> queue, std::function<bool()> ready);

  std::mutex mutex_;
  std::vector<std::unique_ptr<Waiter>> waiters_;
  // Waiters queued or about to test their condition; changed under `mutex_`.
  std::atomic<std::size_t> waiting_{0};
  std::uint64_t next_id_ = 0;
};

// Completes at once when `ready()` holds (tested under the queue's lock), otherwise at the first
// wake_all() after which `ready()` holds. Cancelling the waiting coroutine (a terminal, partial or total cancellation of its
// slot) removes it from the queue and ends the wait with boost::system::system_error
// (operation_aborted), as every Asio wait does. The queue is kept alive by the wait.
boost::asio::awaitable<void> wait_until(std::shared_ptr<WaitQueue> queue, std::function<bool()> ready);
// The same, except that a cancelled wait ends with false instead of an exception (true: woken or
// ready). For races whose losing waits are cancelled on every run.
boost::asio::awaitable<bool> wait_until_quietly(std::shared_ptr<WaitQueue> queue, std::function<bool()> ready);

}  // namespace wexo::runtime::detail
