#pragma once
// Waits for the first of several waits to succeed; the others are cancelled and waited for, as
// with `a || b || c` of Asio's awaitable operators, but in one parallel group: chaining `||`
// nests a group and a spawned coroutine per operand, which a loop waiting on its sources once per
// message pays every time.
//
//   const std::size_t first = co_await first_of(wait_queue(), wait_socket(), wait_tick());
//
// The waits should honour Asio cancellation, or this lasts until the slowest ends too. When every
// wait failed, the exception of the first to end is rethrown.

#include <array>
#include <cstddef>
#include <exception>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/awaitable.hpp"

namespace wexo::async {

namespace detail {

template <class Result, std::size_t... I>
std::array<std::exception_ptr, sizeof...(I)> errors_of(Result& result, std::index_sequence<I...>) {
  return {std::move(std::get<I + 1>(result))...};
}

}  // namespace detail

// The index of the wait that succeeded first.
template <class... Waits>
asio::awaitable<std::size_t> first_of(asio::awaitable<void> first, Waits... rest) {
  constexpr std::size_t count = 1 + sizeof...(Waits);
  const auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(first), asio::deferred),
                                                       asio::co_spawn(executor, std::move(rest), asio::deferred)...);
  auto waiting = std::move(group).async_wait(asio::experimental::wait_for_one_success(), asio::deferred);
  auto result = co_await std::move(waiting);
  const auto& order = std::get<0>(result);
  auto errors = detail::errors_of(result, std::make_index_sequence<count>{});
  for (const std::size_t index : order) {
    if (!errors[index]) co_return index;
  }
  std::rethrow_exception(errors[order[0]]);
}

}  // namespace wexo::async
