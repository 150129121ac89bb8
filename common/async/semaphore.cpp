/*
 * Moves permits between a counter and a queue of waiters, both under one mutex. A returned permit
 * goes straight to the front waiter without passing through the counter, so a newcomer cannot take
 * it first. A waiter therefore gets its permit either by lowering the counter itself or by waking
 * with `granted` already set.
 */
#include "common/async/semaphore.hpp"

#include <utility>

namespace wexo::async {

Semaphore::Permit::Permit(Permit&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), keep_alive_(std::move(other.keep_alive_)) {}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    keep_alive_ = std::move(other.keep_alive_);
  }
  return *this;
}

Semaphore::Permit::~Permit() { release(); }

void Semaphore::Permit::release() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->give_back();
  // Dropped last: this may be the reference that keeps the semaphore alive, and give_back() locks
  // its mutex.
  keep_alive_.reset();
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (closed_ || available_ == 0) return std::nullopt;
  --available_;
  return Permit(this);
}

asio::awaitable<std::optional<Semaphore::Permit>> Semaphore::acquire() {
  PermitWaiter waiter;
  auto ready = [&] {
    if (closed_) return true;
    if (available_ == 0) return false;
    --available_;
    waiter.granted = true;
    return true;
  };
  switch (co_await waiters_.wait(waiter, detail::ReadyCheck(ready))) {
    case detail::Wake::ready:
    case detail::Wake::notified:
      // No grant here means the semaphore was closed, before the wait or during it.
      if (waiter.granted) co_return Permit(this);
      co_return std::nullopt;
    case detail::Wake::notified_cancelled:
      if (waiter.granted) give_back();  // handed to us as we were cancelled: pass it on
      [[fallthrough]];
    case detail::Wake::cancelled: break;
  }
  detail::throw_aborted();
}

void Semaphore::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  waiters_.notify_all();
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void Semaphore::give_back() {
  std::lock_guard lock(mutex_);
  if (!closed_ && !waiters_.empty()) {
    auto& next = static_cast<PermitWaiter&>(*waiters_.front());
    // The counter stays as it is: with 0 available and one waiter, it is still 0 after the
    // handover.
    next.granted = true;
    waiters_.notify(next);
    return;
  }
  ++available_;
}

}  // namespace wexo::async
