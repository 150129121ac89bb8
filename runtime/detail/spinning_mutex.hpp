#pragma once
// SpinningMutex: a mutex of one 32-bit word for critical sections of a few dozen nanoseconds that
// two threads take in turn at a high rate (a provider appending output while the host drains it).
// A thread that finds it taken first watches it for a moment without sleeping, because putting a
// thread to sleep and waking it costs far more than such a wait; only then does it sleep (on the
// word itself: std::atomic wait, a futex on Linux), and only an unlock that saw a sleeper wakes
// one. Being small, it shares a cache line with the data it guards.

#include <atomic>
#include <cstdint>

namespace wexo::runtime::detail {

class SpinningMutex {
 public:
  void lock() {
    std::uint32_t expected = kFree;
    if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
    lock_contended();
  }
  bool try_lock() {
    std::uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kSleepers) state_.notify_one();
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kLocked = 1;
  static constexpr std::uint32_t kSleepers = 2;  // locked, and a thread may sleep on it
  static constexpr int kSpins = 200;

  void lock_contended() {
    for (int spin = 0; spin < kSpins; ++spin) {
      relax();
      std::uint32_t seen = state_.load(std::memory_order_relaxed);
      if (seen == kSleepers) break;  // others sleep already: join them
      if (seen == kFree && state_.compare_exchange_weak(seen, kLocked, std::memory_order_acquire)) return;
    }
    // Taken as kSleepers from here on, since this thread may have slept.
    while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree) {
      state_.wait(kSleepers, std::memory_order_relaxed);
    }
  }

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
  }

  std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace wexo::runtime::detail
