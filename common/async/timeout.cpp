#include "common/async/timeout.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace wexo::async::detail {

asio::awaitable<bool> race_deadline(Clock& clock, Clock::steady_time deadline, asio::awaitable<void> task) {
  using namespace asio::experimental::awaitable_operators;
  // `task` never throws (see capture()), so `||` ends as soon as either side completes.
  auto winner = co_await (std::move(task) || clock.sleep_until(deadline));
  co_return winner.index() == 0;
}

}  // namespace wexo::async::detail
