#pragma once
// Internal building block of the async primitives: a list of suspended coroutines guarded by the
// owning primitive's own std::mutex (so state and waiters change together under one lock).
//
//   std::mutex mutex; WaitQueue waiters{mutex}; bool ready = false;
//   auto check = [&] { return ready; };                  // runs under `mutex`
//   co_await waiters.wait_until(ReadyCheck(check));      // parks until check() holds
//   ...                                                   // elsewhere: lock; ready = true; waiters.notify_all();
//
// A parked coroutine is resumed on its own executor (never inline in the notifier), and Asio
// per-operation cancellation removes it from the list. The primitive decides what a wake means.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>

#include "common/async/awaitable.hpp"

namespace wexo::async::detail {

// How WaitQueue::wait ended.
enum class Wake : std::uint8_t {
  ready,               // check() was true when the waiter was about to park: nothing to wait for
  notified,            // woken by a notify call
  notified_cancelled,  // woken, but cancellation of the coroutine was requested in the meantime
  cancelled,           // cancelled while parked (or before parking); the waiter left the list
};

// A non-owning reference to a `bool()` callable, run under the owner's mutex.
class ReadyCheck {
 public:
  template <class F>
  explicit ReadyCheck(F& f) noexcept
      : fn_([](void* f) { return static_cast<bool>((*static_cast<F*>(f))()); }), target_(&f) {}
  bool operator()() const { return fn_(target_); }

 private:
  bool (*fn_)(void*);
  void* target_;
};

struct Parked;  // the stored completion handler (wait_queue.cpp)

// True while this thread wakes waiters of a queue guarded by `guard`, which this thread then holds.
// A wake posted to an executor whose context has shut down destroys the waiting coroutine's frame
// on the spot; what that frame's destructors do to the same primitive must not lock `guard` again.
bool notifying_under(const std::mutex& guard) noexcept;

// One waiting coroutine; lives in that coroutine's frame. A primitive may derive from it to carry
// a payload, which it reads and writes only under its mutex.
class Waiter {
 public:
  Waiter() noexcept = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

 private:
  friend class WaitQueue;
  enum class State : std::uint8_t { idle, queued, notified, cancelled, ready };
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  Parked* parked_ = nullptr;
  std::exception_ptr check_error_;  // what a throwing ready check raised
  std::int64_t order_ = 0;
  State state_ = State::idle;
};

class WaitQueue {
 public:
  explicit WaitQueue(std::mutex& guard) noexcept : guard_(guard) {}
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  // The owner must outlive its waiters; whatever is still parked here is dropped unresumed.
  ~WaitQueue();

  // Call WITHOUT holding the guard. Under the guard, runs check(); if it is false, parks `w`
  // until notified or cancelled. Waiters are kept sorted by `order` (FIFO among equals).
  asio::awaitable<Wake> wait(Waiter& w, ReadyCheck check, std::int64_t order = 0);

  // Condition-variable style, for primitives whose wakes mean "look again": returns once check()
  // is true under the guard (checked before parking and after each wake). Throws
  // operation_aborted when cancelled; with `pass_on`, a wake that raced the cancellation goes to
  // the next waiter, so that nothing that woke us stays unseen.
  asio::awaitable<void> wait_until(ReadyCheck check, bool pass_on = false);
  // The same, except that a cancelled wait ends with false instead of an exception (true: check()
  // held). For waits that lose a race on every run.
  asio::awaitable<bool> wait_until_quietly(ReadyCheck check, bool pass_on = false);

  // The calls below need the guard held.
  bool empty() const noexcept { return head_ == nullptr; }
  std::size_t size() const noexcept { return size_; }
  Waiter* front() const noexcept { return head_; }
  std::int64_t front_order() const noexcept { return head_->order_; }
  void notify(Waiter& w);  // removes w (which must be queued here) and wakes it
  bool notify_one();       // wakes the first waiter; false when there is none
  std::size_t notify_all();
  std::size_t notify_through(std::int64_t order);  // wakes, in order, the waiters with order <= `order`

  // Internal: used by the parking machinery in wait_queue.cpp.
  void park(Waiter& w, ReadyCheck check, std::int64_t order, Parked* handler);
  void cancel(Waiter& w);

 private:
  void link(Waiter& w, std::int64_t order);
  void unlink(Waiter& w) noexcept;

  std::mutex& guard_;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::size_t size_ = 0;
};

// The shared state of primitives whose waiters wait for "something new, or closed".
struct Closable {
  // Sets `closed` and wakes every waiter. Idempotent.
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    waiters.notify_all();
  }

  std::mutex mutex;
  WaitQueue waiters{mutex};
  bool closed = false;
};

}  // namespace wexo::async::detail
