#pragma once
// Running several copies of one database call at once, for the tests of concurrent writes.

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/sql/executor.hpp"

namespace wexo::testing {

// Starts `n` runs of `work()` (a coroutine of type sql::Awaitable<void>) at once on the current
// executor; completes, with true, when every run has ended. `work` must outlive the call.
template <typename F>
sql::Awaitable<bool> all_at_once(int n, F& work) {
  auto executor = co_await boost::asio::this_coro::executor;
  int pending = n;
  for (int i = 0; i < n; ++i) {
    boost::asio::co_spawn(
        executor,
        [&]() -> sql::Awaitable<void> {
          co_await work();
          --pending;
        },
        boost::asio::detached);
  }
  boost::asio::steady_timer timer(executor);
  while (pending > 0) {
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return true;
}

}  // namespace wexo::testing
