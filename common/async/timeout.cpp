#include "common/async/timeout.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace wexo::async::detail {

asio::awaitable<bool> race_deadline(Clock& clock, Clock::steady_time deadline, asio::awaitable<void> task) {
  using namespace asio::experimental::awaitable_operators;
  // Neither side throws: `task` never does (see capture()) and the sleep ends with false when it is
  // cancelled, so `||` ends as soon as either side completes. The sleep loses on nearly every call
  // (an answer that comes in time), and a sleep that threw operation_aborted then cost a throw and
  // its rethrows through every frame above it.
  auto winner = co_await (std::move(task) || clock.try_sleep_until(deadline));
  if (winner.index() == 0) co_return true;
  // A sleep that ended before its deadline was cancelled from outside: the caller's cancellation,
  // which reached the task as well, and the task has ended too. Its outcome is the answer (its
  // value, or the operation_aborted it ended with), as when the cancelled sleep threw.
  co_return !std::get<1>(winner);
}

}  // namespace wexo::async::detail
