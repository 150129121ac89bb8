#include "runtime/activity_counter.hpp"

#include "common/async/notify.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <limits>

namespace wexo::runtime {

namespace detail {
struct ActivityState {
  static constexpr async::Clock::duration::rep kNever = std::numeric_limits<async::Clock::duration::rep>::min();

  explicit ActivityState(async::Clock& clock) : clock(clock) {}

  async::Clock& clock;
  std::atomic<std::uint64_t> count{0};                         // held at its largest value; what receivers watch
  std::atomic<async::Clock::duration::rep> last_bump{kNever};  // steady time since its epoch
  std::atomic<bool> closed{false};
  async::Notify waiters;
};
}  // namespace detail

std::pair<ActivitySender, ActivityReceiver> make_activity_counter(async::Clock& clock) {
  auto state = std::make_shared<detail::ActivityState>(clock);
  return {ActivitySender(state), ActivityReceiver(state)};
}

ActivitySender& ActivitySender::operator=(ActivitySender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ActivitySender::~ActivitySender() { close(); }

void ActivitySender::close() {
  if (!state_) return;
  state_->closed.store(true, std::memory_order_release);
  state_->waiters.notify();
  state_.reset();
}

void ActivitySender::bump() const {
  if (!state_) return;
  // The time first, so that a receiver that sees the new count also sees its time. Only ever
  // forward, when senders on several threads race.
  const auto now = state_->clock.steady_now().time_since_epoch().count();
  auto last = state_->last_bump.load(std::memory_order_relaxed);
  while (last < now && !state_->last_bump.compare_exchange_weak(last, now, std::memory_order_acq_rel)) {
  }
  std::uint64_t count = state_->count.load(std::memory_order_relaxed);
  while (count != std::numeric_limits<std::uint64_t>::max() &&
         !state_->count.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst)) {
  }
  state_->waiters.notify_waiting();
}

std::uint64_t ActivityReceiver::value() const { return state_->count.load(std::memory_order_acquire); }

bool ActivityReceiver::closed() const { return state_->closed.load(std::memory_order_acquire); }

std::optional<async::Clock::steady_time> ActivityReceiver::last_bump() const {
  const auto last = state_->last_bump.load(std::memory_order_acquire);
  if (last == detail::ActivityState::kNever) return std::nullopt;
  return async::Clock::steady_time(async::Clock::duration(last));
}

boost::asio::awaitable<bool> ActivityReceiver::changed() {
  boost::asio::awaitable<std::optional<bool>> waiting = changed_quietly();
  const std::optional<bool> seen = co_await std::move(waiting);
  if (!seen) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return *seen;
}

boost::asio::awaitable<std::optional<bool>> ActivityReceiver::changed_quietly() {
  auto state = state_;
  // The awaitable is built in a statement of its own: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  const async::Notify waiters = state->waiters;
  auto ready = [&] {
    return state->count.load(std::memory_order_seq_cst) != seen_ || state->closed.load(std::memory_order_seq_cst);
  };
  boost::asio::awaitable<bool> waiting = waiters.wait_until_quietly(ready);
  if (!co_await std::move(waiting)) co_return std::nullopt;
  const std::uint64_t count = state->count.load(std::memory_order_acquire);
  if (count == seen_) co_return false;  // woken by the close
  seen_ = count;
  co_return true;
}

}  // namespace wexo::runtime
