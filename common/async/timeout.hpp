#pragma once
// Bounds an operation by a Clock: the operation races a sleep and the loser is cancelled.
//
//   Result<Reply, TimedOut> r = co_await with_timeout(clock, 30s, client.fetch(url));
//   if (!r) ...;                                        // 30 s passed on `clock`
//
// The operation must honour Asio cancellation to stop early. A value the operation produced is
// never dropped: if it completes as the timer fires, its value is returned. An exception from the
// operation is rethrown as soon as it happens. Cancelling the caller cancels both sides.

#include <exception>
#include <type_traits>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/async/outcome.hpp"
#include "common/result.hpp"

namespace wexo::async {

struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) noexcept { return true; }
};

namespace detail {
// Runs `task` against a sleep until `deadline`; true when the task finished first.
asio::awaitable<bool> race_deadline(Clock& clock, Clock::steady_time deadline, asio::awaitable<void> task);
}  // namespace detail

template <class T>
asio::awaitable<Result<T, TimedOut>> with_deadline(Clock& clock, Clock::steady_time deadline, asio::awaitable<T> task) {
  detail::Outcome<T> out;
  const bool finished = co_await detail::race_deadline(clock, deadline, detail::capture(std::move(task), out));
  if (!out.has_value()) {
    if (!finished) co_return unexpected(TimedOut{});  // its failure is the cancellation we caused
    (void)out.take();                                 // rethrows the operation's own exception
  }
  if constexpr (std::is_void_v<T>) {
    co_return Result<void, TimedOut>();
  } else {
    co_return out.take();
  }
}

template <class T>
asio::awaitable<Result<T, TimedOut>> with_timeout(Clock& clock, Clock::duration timeout, asio::awaitable<T> task) {
  return with_deadline(clock, clock.deadline_after(timeout), std::move(task));
}

}  // namespace wexo::async
