#include "common/net/detail/deadline.hpp"

#include <boost/asio/steady_timer.hpp>

namespace wexo::net::detail {

struct Deadline::State {
  explicit State(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
  boost::asio::steady_timer timer;
  std::function<void()> interrupt;
  bool expired = false;
  bool disarmed = false;
};

Deadline::Deadline(boost::asio::any_io_executor executor, std::chrono::milliseconds after)
    : state_(std::make_shared<State>(std::move(executor))) {
  state_->timer.expires_after(after);
  state_->timer.async_wait([state = state_](const boost::system::error_code& ec) {
    if (ec || state->disarmed) return;
    state->expired = true;
    if (state->interrupt) state->interrupt();
  });
}

Deadline::~Deadline() { disarm(); }

void Deadline::on_expiry(std::function<void()> interrupt) { state_->interrupt = std::move(interrupt); }
bool Deadline::expired() const { return state_->expired; }

void Deadline::disarm() {
  if (state_->disarmed) return;
  state_->disarmed = true;
  state_->interrupt = nullptr;
  state_->timer.cancel();
}

}  // namespace wexo::net::detail
