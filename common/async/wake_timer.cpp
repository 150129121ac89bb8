/*
 * Runs a task that alternates between sleeping until the wake time and waiting for the reached
 * wake to be taken. The WakeTimer, the task and its completion handler share one State, so the
 * task can finish after the timer is destroyed. The flags in it are plain bools without a lock and
 * rely on everything running on one strand.
 */
#include "common/async/wake_timer.hpp"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

namespace wexo::async {

struct WakeTimer::State {
  State(Clock& c, Clock::steady_time w, Notify r) : clock(c), wake(w), ready(std::move(r)) {}
  Clock& clock;
  Clock::steady_time wake;
  Notify ready;                      // the loop's: a wake was reached, or the task ended
  Notify taken;                      // the task's: the reached wake was taken, or the task is to stop
  asio::cancellation_signal signal;  // ends the sleep in progress
  Clock::steady_time sleeping_until{};
  bool sleeping = false;
  bool is_reached = false;
  bool stopping = false;
  bool ended = false;
};

namespace {

asio::awaitable<void> run_timer(std::shared_ptr<WakeTimer::State> s) {
  auto taken_or_stopping = [&s] { return !s->is_reached || s->stopping; };
  while (!s->stopping) {
    if (s->is_reached) {
      auto waiting = s->taken.wait_until(taken_or_stopping);
      co_await std::move(waiting);
      continue;
    }
    const Clock::steady_time target = s->wake;
    s->sleeping_until = target;
    s->sleeping = true;
    auto sleeping = s->clock.try_sleep_until(target);
    const bool slept = co_await std::move(sleeping);
    s->sleeping = false;
    // A sleep ended for a new wake time leaves the cancellation recorded: clear it for the next.
    co_await asio::this_coro::reset_cancellation_state();
    // The sleep may have finished just before set() moved the time. With a wake moved from 100 to
    // 150 and the clock at 100, 100 >= 150 fails and the loop sleeps again until 150.
    if (slept && s->clock.steady_now() >= s->wake && !s->stopping) {
      s->is_reached = true;
      s->ready.notify();
    }
  }
}

}  // namespace

WakeTimer::WakeTimer(asio::any_io_executor executor, Clock& clock, Clock::steady_time wake, Notify ready)
    : state_(std::make_shared<State>(clock, wake, std::move(ready))) {
  auto state = state_;
  asio::co_spawn(executor, run_timer(state),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                   state->ended = true;
                   state->ready.notify();
                 }));
}

void WakeTimer::set(Clock::steady_time wake) {
  State& s = *state_;
  s.wake = wake;
  // Terminal is the cancellation type a spawned coroutine accepts by default. Testing `sleeping`
  // keeps the signal away from the wait for `taken`.
  if (s.sleeping && s.sleeping_until != wake) s.signal.emit(asio::cancellation_type::terminal);
}

bool WakeTimer::reached() const { return state_->is_reached; }

bool WakeTimer::take() {
  State& s = *state_;
  if (!s.is_reached) return false;
  // The task now sleeps until `wake` as it stands, so a time left in the past is reached again.
  s.is_reached = false;
  s.taken.notify();
  return true;
}

void WakeTimer::stop() {
  State& s = *state_;
  if (s.stopping) return;
  s.stopping = true;
  if (s.ended) return;
  s.taken.notify();
  if (s.sleeping) s.signal.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> WakeTimer::stopped() const {
  // A reference of its own: the WakeTimer may be destroyed during this wait.
  auto state = state_;
  auto ended = [&state] { return state->ended; };
  auto waiting = state->ready.wait_until(ended);
  co_await std::move(waiting);
}

}  // namespace wexo::async
