/*
 * Tells wall and steady time and suspends coroutines until a steady deadline, either with the
 * system clocks and Asio timers or on time moved by hand. A relative sleep is first turned into a
 * deadline, then handed to the virtual sleep_until. In ManualClock a sleeper parks in a queue
 * ordered by its deadline in steady ticks, and advance() moves the time and wakes those that are
 * due. One mutex guards both times and that queue.
 */
#include "common/async/clock.hpp"

#include <boost/asio/as_tuple.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::async {

std::int64_t Clock::wall_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

Clock::steady_time Clock::deadline_after(duration d) const {
  const steady_time now = steady_now();
  if (d <= duration::zero()) return now;
  // Compares with the room left, because now + d itself could overflow: at a steady time of 1 h,
  // duration::max() exceeds max() - 1 h, so the result is max().
  if (d > steady_time::max() - now) return steady_time::max();
  return now + d;
}

asio::awaitable<void> Clock::sleep_for(duration d) { return sleep_until(deadline_after(d)); }

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

Clock::wall_time SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

Clock::steady_time SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

asio::awaitable<void> SystemClock::sleep_until(steady_time deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> SystemClock::try_sleep_until(steady_time deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // as_tuple hands back a cancelled wait as an error code instead of throwing, which then becomes
  // false.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

ManualClock::ManualClock(wall_time start_wall) : wall_(start_wall), steady_(steady_time(std::chrono::hours(1))) {}

Clock::wall_time ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::steady_time ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

asio::awaitable<void> ManualClock::sleep_until(steady_time deadline) {
  auto sleeping = try_sleep_until(deadline);
  const bool slept = co_await std::move(sleeping);
  if (!slept) detail::throw_aborted();
}

asio::awaitable<bool> ManualClock::try_sleep_until(steady_time deadline) {
  detail::Waiter waiter;
  auto due = [&] {
    if (deadline <= steady_) return true;
    parked_.notify_all();  // seen by wait_for_sleepers once the waiter is linked and the lock released
    return false;
  };
  // A sleeper woken by advance() whose cancellation raced the wake still completes: its
  // deadline was reached.
  co_return co_await sleepers_.wait(waiter, detail::ReadyCheck(due), deadline.time_since_epoch().count()) !=
      detail::Wake::cancelled;
}

std::size_t ManualClock::advance(duration d) {
  std::lock_guard lock(mutex_);
  if (d > duration::zero()) {
    steady_ += d;
    wall_ += std::chrono::duration_cast<wall_time::duration>(d);
  }
  // Must follow the time change under the same lock. The bound uses the tick count that sleepers
  // queued with, and includes a deadline equal to the new steady_.
  return sleepers_.notify_through(steady_.time_since_epoch().count());
}

void ManualClock::set_wall(wall_time t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

void ManualClock::set_wall_ms(std::int64_t ms_since_epoch) {
  set_wall(wall_time(std::chrono::milliseconds(ms_since_epoch)));
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

std::optional<Clock::steady_time> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (sleepers_.empty()) return std::nullopt;
  return steady_time(duration(sleepers_.front_order()));
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mutex_);
  // Waiting releases mutex_, so coroutines can park meanwhile; the count is checked again at each
  // wake and once more at the timeout.
  return parked_.wait_for(lock, real_timeout, [&] { return sleepers_.size() >= n; });
}

}  // namespace wexo::async
