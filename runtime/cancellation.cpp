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

boost::asio::awaitable<bool> InvocationCancellation::cancelled_quietly() const {
  std::shared_ptr<detail::WaitQueue> queue = state_->waiters;
  std::function<bool()> ready = [state = state_] { return state->cancelled.load(std::memory_order_acquire); };
  return detail::wait_until_quietly(std::move(queue), std::move(ready));
}

boost::asio::awaitable<bool> InvocationCancellation::cancelled_or(std::function<bool()> also) const {
  std::shared_ptr<detail::WaitQueue> queue = state_->waiters;
  std::function<bool()> ready = [state = state_, also = std::move(also)] {
    return state->cancelled.load(std::memory_order_acquire) || also();
  };
  return detail::wait_until_quietly(std::move(queue), std::move(ready));
}

void InvocationCancellation::wake() const { state_->waiters->wake_all(); }

boost::asio::awaitable<void> InvocationCancellation::wait(std::shared_ptr<State> state) {
  // The awaitable is built in a statement of its own: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  std::shared_ptr<detail::WaitQueue> queue = state->waiters;
  std::function<bool()> ready = [state] { return state->cancelled.load(std::memory_order_acquire); };
  boost::asio::awaitable<void> waiting = detail::wait_until(std::move(queue), std::move(ready));
  co_await std::move(waiting);
}

}  // namespace wexo::runtime
