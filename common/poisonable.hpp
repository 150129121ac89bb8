#pragma once
// Poisonable<T>: a value behind a lock that remembers when an exception escaped while it was held
// for writing. From then on every access fails with PoisonedLock instead of touching a value that
// may be half-changed. Use it only where a component promises that behaviour; everywhere else a
// plain mutex is the right tool.
//
//   Poisonable<std::map<std::string, int>> table;
//   Result<void, PoisonedLock> put = table.write([&](auto& map) { map["a"] = 1; });
//   Result<int, PoisonedLock> a = table.read([](const auto& map) { return map.at("a"); });
//
// The function runs with the lock held: keep it to a lookup, a copy or an insert, never a wait, and
// never call back into code that may take the same lock. Its result is returned by value.
// With a reader-writer mutex (the default) `read` shares the lock and never poisons it (nothing was
// being changed); with an exclusive mutex (std::mutex) `read` takes it alone and poisons it like
// `write`. The exception itself travels on to the caller unchanged.

#include "common/result.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace wexo {

// The failure of every access to a poisoned lock.
struct PoisonedLock {
  bool operator==(const PoisonedLock&) const = default;
};

template <class T, class Mutex = std::shared_mutex>
class Poisonable {
 public:
  Poisonable() = default;
  template <class... Args>
  explicit Poisonable(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // f(const T&) -> R, under the shared lock (the exclusive one for an exclusive mutex).
  template <class F>
  auto read(F&& f) const -> Result<std::invoke_result_t<F, const T&>, PoisonedLock> {
    if constexpr (kShared) {
      std::shared_lock lock(mutex_);
      if (poisoned_.load(std::memory_order_acquire)) return unexpected(PoisonedLock{});
      return call(std::forward<F>(f), std::as_const(value_));
    } else {
      std::unique_lock lock(mutex_);
      return guarded(std::forward<F>(f), std::as_const(value_));
    }
  }

  // f(T&) -> R, under the exclusive lock; an exception escaping f poisons the lock.
  template <class F>
  auto write(F&& f) -> Result<std::invoke_result_t<F, T&>, PoisonedLock> {
    std::unique_lock lock(mutex_);
    return guarded(std::forward<F>(f), value_);
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  static constexpr bool kShared = requires(Mutex & m) { m.lock_shared(); };

  template <class F, class V>
  static auto call(F&& f, V& value) -> Result<std::invoke_result_t<F, V&>, PoisonedLock> {
    if constexpr (std::is_void_v<std::invoke_result_t<F, V&>>) {
      std::invoke(std::forward<F>(f), value);
      return {};
    } else {
      return std::invoke(std::forward<F>(f), value);
    }
  }

  // Runs f with the lock already held exclusively.
  template <class F, class V>
  auto guarded(F&& f, V& value) const -> Result<std::invoke_result_t<F, V&>, PoisonedLock> {
    if (poisoned_.load(std::memory_order_acquire)) return unexpected(PoisonedLock{});
    try {
      return call(std::forward<F>(f), value);
    } catch (...) {
      poisoned_.store(true, std::memory_order_release);
      throw;
    }
  }

  mutable Mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace wexo
