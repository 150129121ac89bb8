#include "common/net/detail/deadline.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>

namespace wexo::net::detail {

struct Deadline::State {
  std::optional<boost::asio::steady_timer> timer;  // on the system clock
  boost::asio::cancellation_signal cancel;         // of the sleep on another clock
  std::function<void()> interrupt;
  bool expired = false;
  bool disarmed = false;
};

namespace {
// True when `when` was reached; false when the sleep was cancelled (the deadline disarmed), which
// most deadlines are: that ends here as a plain value, not as an exception.
boost::asio::awaitable<bool> sleep_until(async::Clock& clock, async::Clock::steady_time when) {
  co_return co_await clock.try_sleep_until(when);
}
}  // namespace

Deadline::Deadline(boost::asio::any_io_executor executor, async::Clock& clock, async::Clock::duration after)
    : state_(std::make_shared<State>()) {
  const auto when = clock.deadline_after(after);
  auto reached = [state = state_] {
    if (state->disarmed) return;
    state->expired = true;
    if (state->interrupt) state->interrupt();
  };
  if (&clock == &async::SystemClock::instance()) {
    // A plain timer, which is what the system clock's sleep waits on.
    state_->timer.emplace(std::move(executor), when);
    state_->timer->async_wait([reached](boost::system::error_code ec) {
      if (!ec) reached();
    });
    return;
  }
  boost::asio::co_spawn(
      executor, sleep_until(clock, when),
      boost::asio::bind_cancellation_slot(state_->cancel.slot(), [reached](std::exception_ptr error, bool done) {
        if (!error && done) reached();
      }));
}

Deadline::~Deadline() { disarm(); }

void Deadline::stop_waiting() {
  if (state_->timer) {
    state_->timer->cancel();
  } else {
    state_->cancel.emit(boost::asio::cancellation_type::terminal);
  }
}

void Deadline::on_expiry(std::function<void()> interrupt) { state_->interrupt = std::move(interrupt); }
bool Deadline::expired() const { return state_->expired; }

void Deadline::expire_now() {
  if (state_->disarmed || state_->expired) return;
  state_->expired = true;
  stop_waiting();
  if (state_->interrupt) state_->interrupt();
}

void Deadline::disarm() {
  if (state_->disarmed) return;
  state_->disarmed = true;
  state_->interrupt = nullptr;
  if (!state_->expired) stop_waiting();
}

}  // namespace wexo::net::detail
