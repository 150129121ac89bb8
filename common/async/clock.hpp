#pragma once
// Time for everything that waits or stamps: wall time, steady time and sleeps, behind one
// interface so that tests can swap in a ManualClock and skip hours in microseconds.
//
//   Clock& clock = SystemClock::instance();         // production
//   std::int64_t now_ms = clock.wall_ms();          // ms since the Unix epoch
//   co_await clock.sleep_for(std::chrono::seconds(10));
//
//   ManualClock clock;                              // tests: time moves only when told
//   co_spawn(ioc, worker(clock), detached);
//   clock.advance(std::chrono::seconds(150));       // wakes due sleepers, in deadline order
//
// Sleeps honour Asio per-operation cancellation (so `sleep || other` cancels the losing sleep);
// a cancelled sleep throws system_error(operation_aborted) like any Asio wait.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/async/awaitable.hpp"
#include "common/async/wait_queue.hpp"

namespace wexo::async {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using steady_time = std::chrono::steady_clock::time_point;
  using wall_time = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  virtual wall_time wall_now() const = 0;
  virtual steady_time steady_now() const = 0;
  // Completes once steady_now() >= deadline (at once, after a trip through the executor, when
  // the deadline has passed).
  virtual asio::awaitable<void> sleep_until(steady_time deadline) = 0;
  // The same, except that a cancelled sleep ends with false instead of an exception (true: the
  // deadline was reached). For races whose losing waits are cancelled on every run.
  virtual asio::awaitable<bool> try_sleep_until(steady_time deadline) = 0;

  // Milliseconds since the Unix epoch.
  std::int64_t wall_ms() const;
  // Sleeps for `d` from now; a huge `d` saturates instead of overflowing.
  asio::awaitable<void> sleep_for(duration d);
  // steady_now() + d, saturated at the largest time point.
  steady_time deadline_after(duration d) const;
};

// The real clocks (std::chrono::system_clock / steady_clock) and Asio timers.
class SystemClock final : public Clock {
 public:
  // The process-wide instance.
  static SystemClock& instance();

  wall_time wall_now() const override;
  steady_time steady_now() const override;
  asio::awaitable<void> sleep_until(steady_time deadline) override;
  asio::awaitable<bool> try_sleep_until(steady_time deadline) override;
};

// A clock that moves only when told to. Thread-safe. Must outlive its sleepers.
class ManualClock final : public Clock {
 public:
  // 2023-11-14T22:13:20Z: a fixed, recognisable start.
  static constexpr std::int64_t default_start_wall_ms = 1'700'000'000'000;

  explicit ManualClock(wall_time start_wall = wall_time(std::chrono::milliseconds(default_start_wall_ms)));

  wall_time wall_now() const override;
  steady_time steady_now() const override;
  asio::awaitable<void> sleep_until(steady_time deadline) override;
  asio::awaitable<bool> try_sleep_until(steady_time deadline) override;

  // Moves steady and wall time forward by `d` (negative counts as zero) and wakes every sleeper
  // whose deadline is reached, earliest deadline first (ties in the order they went to sleep).
  // Returns how many were woken. The sleepers resume on their executors, not inside this call.
  std::size_t advance(duration d);
  // Sets the wall time alone (a jump of the system clock); sleepers are not affected.
  void set_wall(wall_time t);
  void set_wall_ms(std::int64_t ms_since_epoch);

  // How many coroutines are sleeping now, and the earliest deadline among them.
  std::size_t sleepers() const;
  std::optional<steady_time> next_deadline() const;
  // Blocks the calling (non-io) thread until at least `n` coroutines sleep, or `real_timeout`
  // passes in real time; true when they do. For tests that drive an IoRuntime from outside.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable parked_;
  wall_time wall_;
  steady_time steady_;
  detail::WaitQueue sleepers_{mutex_};
};

}  // namespace wexo::async
