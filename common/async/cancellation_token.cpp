#include "common/async/cancellation_token.hpp"

#include <mutex>

#include "common/async/wait_queue.hpp"

namespace wexo::async {

// The token's state: cancelled is closed.
CancellationToken::CancellationToken() : state_(std::make_shared<detail::Closable>()) {}

void CancellationToken::cancel() const {
  state_->close();  // each waiter leaves the list as it is woken: once only
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

asio::awaitable<void> CancellationToken::cancelled() const {
  auto s = state_;
  auto done = [&s] { return s->closed; };
  {
    std::lock_guard lock(s->mutex);
    if (done()) co_return;
  }
  co_await s->waiters.wait_until(detail::ReadyCheck(done));
}

}  // namespace wexo::async
