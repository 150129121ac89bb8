#pragma once
// What the pools take from the asynchronous runtime: the executor their tasks run on, the clock
// every timeout is measured by, and the blocking thread pool the driver calls run on.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace wexo::sql {

struct PoolRuntime {
  boost::asio::any_io_executor executor;
};

std::chrono::steady_clock::time_point steady_now(const PoolRuntime& runtime);

namespace detail {
// Runs `job` on the blocking thread pool and resumes on the caller's executor.
boost::asio::awaitable<void> run_blocking_void(const PoolRuntime& runtime, std::function<void()> job);
// Runs `job` on the blocking thread pool without waiting for it.
void post_blocking(const PoolRuntime& runtime, std::function<void()> job);
}  // namespace detail

template <typename F>
auto run_blocking_on(const PoolRuntime& runtime, F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  std::optional<R> out;
  co_await detail::run_blocking_void(runtime, [&]() { out.emplace(f()); });
  co_return std::move(*out);
}

}  // namespace wexo::sql
