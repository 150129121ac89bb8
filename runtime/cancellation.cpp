#include "runtime/cancellation.hpp"

#include "runtime/detail/wait_queue.hpp"

namespace wexo::runtime {

struct InvocationCancellation::State {
  std::atomic<bool> cancelled{false};
  std::shared_ptr<detail::WaitQueue> waiters = std::make_shared<detail::WaitQueue>();
};

InvocationCancellation::InvocationCancellation() : state_(std::make_shared<State>()) {}

bool InvocationCancellation::is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void InvocationCancellation::cancel() const {
  if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  state_->waiters->wake_all();
}

boost::asio::awaitable<void> InvocationCancellation::cancelled() const { return wait(state_); }

boost::asio::awaitable<void> InvocationCancellation::wait(std::shared_ptr<State> state) {
  co_await detail::wait_until(state->waiters, [&state] { return state->cancelled.load(std::memory_order_acquire); });
}

}  // namespace wexo::runtime
