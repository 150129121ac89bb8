#include "common/async/async_mutex.hpp"

#include <utility>

namespace wexo::async {

AsyncMutex::Guard::Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() { unlock(); }

void AsyncMutex::Guard::unlock() {
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  // Free means nobody waits either: unlock() hands the lock over while waiters remain.
  auto acquire = [this] { return !std::exchange(locked_, true); };
  {
    std::lock_guard lock(mutex_);
    if (acquire()) co_return Guard(this);
  }
  detail::Waiter waiter;
  switch (co_await waiters_.wait(waiter, detail::ReadyCheck(acquire))) {
    case detail::Wake::ready:
    case detail::Wake::notified: co_return Guard(this);
    case detail::Wake::notified_cancelled:
      unlock();  // it was handed to us: hand it on
      [[fallthrough]];
    case detail::Wake::cancelled: break;
  }
  detail::throw_aborted();
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return Guard();
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  if (!waiters_.notify_one()) locked_ = false;  // else the oldest waiter now owns it
}

}  // namespace wexo::async
