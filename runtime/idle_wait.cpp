/*
 * Sleeps once on a timer that lives in the coroutine's own frame.
 */
#include "runtime/idle_wait.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::runtime {

boost::asio::awaitable<void> idle_wait(std::chrono::milliseconds limit) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  // The limit counts from here, when the coroutine first runs, not from the call that created it.
  boost::asio::steady_timer timer(executor, limit);
  boost::asio::awaitable<void> waiting = timer.async_wait(boost::asio::use_awaitable);
  co_await std::move(waiting);
}

}  // namespace wexo::runtime
