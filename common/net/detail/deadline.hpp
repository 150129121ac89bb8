#pragma once
// Internal to common/net: a deadline on an injectable Clock that interrupts an operation when it
// passes (closing a socket, cancelling a resolver), instead of relying on every layer honouring
// per-operation cancellation.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/clock.hpp"

namespace wexo::net::detail {

// Runs the current interrupt action on `executor` once `after` has passed on `clock`, unless
// disarmed first. Create, arm and disarm it on the strand the guarded operation runs on. The
// clock must outlive the armed deadline.
class Deadline {
 public:
  Deadline(boost::asio::any_io_executor executor, async::Clock& clock, async::Clock::duration after);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // What to do on expiry; replaces the previous action.
  void on_expiry(std::function<void()> interrupt);
  bool expired() const;
  void disarm();
  // Expires now, as if the time had passed (on the deadline's strand); nothing once disarmed.
  void expire_now();

 private:
  struct State;
  void stop_waiting();
  std::shared_ptr<State> state_;
};

// The clock an options struct names, or the system clock.
inline async::Clock& clock_or_system(async::Clock* clock) { return clock ? *clock : async::SystemClock::instance(); }

}  // namespace wexo::net::detail
