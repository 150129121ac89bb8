#pragma once
// A loop's timer whose wake time moves: a task of its own sleeps until the time last set and marks
// it reached, for the loop to take; setting another time while it sleeps starts a new sleep, which
// costs no exception (the sleep in progress ends quietly).
//
//   async::Notify ready;
//   async::WakeTimer timer(executor, clock, ready);
//   timer.set(deadline);                                   // again whenever the deadline moves
//   co_await ready.wait_until([&] { return timer.reached() || ...; });
//   if (timer.take()) ...;                                  // the next sleep starts
//
// Everything runs on one strand: construct, set, take and stop from the strand of `executor`.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/async/notify.hpp"

namespace wexo::async {

class WakeTimer {
 public:
  // Starts sleeping until `wake`.
  WakeTimer(asio::any_io_executor executor, Clock& clock, Clock::steady_time wake, Notify ready);
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;
  ~WakeTimer() { stop(); }

  // Moves the wake time; a sleep until another time is ended and started again.
  void set(Clock::steady_time wake);
  // The wake time was reached and not taken yet.
  bool reached() const;
  // Takes a reached wake (true) and starts sleeping until the wake time set by then.
  bool take();
  // Ends the task. Idempotent.
  void stop();
  // Completes once the task has ended.
  asio::awaitable<void> stopped() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wexo::async
