#include "common/net/detail/deadline.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

namespace wexo::net::detail {

struct Deadline::State {
  boost::asio::cancellation_signal cancel;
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
  boost::asio::co_spawn(executor, sleep_until(clock, when),
                        boost::asio::bind_cancellation_slot(state_->cancel.slot(),
                                                            [state = state_](std::exception_ptr error, bool reached) {
                                                              if (error || !reached || state->disarmed) return;
                                                              state->expired = true;
                                                              if (state->interrupt) state->interrupt();
                                                            }));
}

Deadline::~Deadline() { disarm(); }

void Deadline::on_expiry(std::function<void()> interrupt) { state_->interrupt = std::move(interrupt); }
bool Deadline::expired() const { return state_->expired; }

void Deadline::expire_now() {
  if (state_->disarmed || state_->expired) return;
  state_->expired = true;
  state_->cancel.emit(boost::asio::cancellation_type::terminal);
  if (state_->interrupt) state_->interrupt();
}

void Deadline::disarm() {
  if (state_->disarmed) return;
  state_->disarmed = true;
  state_->interrupt = nullptr;
  if (!state_->expired) state_->cancel.emit(boost::asio::cancellation_type::terminal);
}

}  // namespace wexo::net::detail
