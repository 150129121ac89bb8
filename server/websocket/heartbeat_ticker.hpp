#pragma once
// The session's heartbeat ticker: fires one period after it starts, then every period; a tick that
// is taken late moves the next one a full period past the moment it was taken (missed ticks are
// delayed, not bunched).

#include <chrono>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"

namespace wexo::server {

class HeartbeatTicker {
 public:
  HeartbeatTicker(async::Clock& clock, std::chrono::milliseconds period)
      : clock_(clock), period_(period), next_(clock.deadline_after(period)) {}

  bool due() const { return clock_.steady_now() >= next_; }
  // Completes once due (does not take the tick).
  asio::awaitable<void> wait() const { return clock_.sleep_until(next_); }
  // Takes the tick: the next one is a period from now.
  void take() { next_ = clock_.deadline_after(period_); }

 private:
  async::Clock& clock_;
  std::chrono::milliseconds period_;
  async::Clock::steady_time next_;
};

}  // namespace wexo::server
