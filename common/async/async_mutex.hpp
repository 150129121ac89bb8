#pragma once
// A mutex for coroutines: waiting for it suspends the coroutine, not the thread. Waiters get the
// lock strictly in the order they asked for it (the unlocker hands it to the oldest waiter).
//
//   AsyncMutex mutex;
//   {
//     AsyncMutex::Guard guard = co_await mutex.lock();   // may be held across co_await
//     co_await write_frame(...);
//   }                                                   // unlocked here
//   if (auto guard = mutex.try_lock()) ...;             // never waits
//
// lock() honours Asio cancellation: a cancelled waiter leaves the queue, and one cancelled just
// as the lock was handed to it passes the lock on. The mutex must outlive its guards and waiters.

#include <mutex>

#include "common/async/awaitable.hpp"
#include "common/async/wait_queue.hpp"

namespace wexo::async {

class AsyncMutex {
 public:
  // Owns the lock while it holds a mutex; unlocks on destruction. Movable.
  class Guard {
   public:
    Guard() noexcept = default;
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();
    void unlock();
    bool owns_lock() const noexcept { return mutex_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock();
  // A guard that owns the lock, or an empty one when the mutex is held.
  Guard try_lock();
  bool is_locked() const;

 private:
  void unlock();

  mutable std::mutex mutex_;
  bool locked_ = false;
  detail::WaitQueue waiters_{mutex_};
};

}  // namespace wexo::async
