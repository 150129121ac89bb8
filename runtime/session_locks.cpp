#include "runtime/session_locks.hpp"

#include "runtime/detail/locked.hpp"

#include <utility>

namespace wexo::runtime {

SessionLockMap::Lease::Lease(Lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_), guard_(std::move(other.guard_)) {}

SessionLockMap::Lease::~Lease() {
  guard_.unlock();
  if (owner_ != nullptr) owner_->release(entry_);
}

asio::awaitable<void> SessionLockMap::Lease::lock() {
  // The entry stays while this lease references it, so its mutex outlives the wait.
  asio::awaitable<async::AsyncMutex::Guard> locking = entry_->second->mutex.lock();
  async::AsyncMutex::Guard guard = co_await std::move(locking);
  guard_ = std::move(guard);
}

Result<SessionLockMap::Lease, RuntimeError> SessionLockMap::reference(std::string_view session_id) {
  return detail::locked_write(entries_, [&](Map& entries) {
    auto it = entries.find(session_id);
    if (it == entries.end()) it = entries.emplace(std::string(session_id), std::make_unique<Entry>()).first;
    ++it->second->references;
    return Lease(this, it);
  });
}

void SessionLockMap::release(Map::iterator entry) {
  auto released = entries_.write([&](Map& entries) {
    if (--entry->second->references == 0) entries.erase(entry);
  });
  (void)released;  // a poisoned map keeps the entry; every later reference() fails anyway
}

std::size_t SessionLockMap::size() const {
  return entries_.read([](const Map& entries) { return entries.size(); }).value_or(0);
}

}  // namespace wexo::runtime
