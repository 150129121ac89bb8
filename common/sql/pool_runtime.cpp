/*
 * Runs blocking jobs on one shared pool of eight threads, awaited or simply posted; a ninth
 * concurrent job queues.
 */
#include "common/sql/pool_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::sql {

namespace asio = boost::asio;

namespace {
asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(8);
  return pool;
}
}  // namespace

std::chrono::steady_clock::time_point steady_now(const PoolRuntime&) { return std::chrono::steady_clock::now(); }

namespace detail {

asio::awaitable<void> run_blocking_void(const PoolRuntime&, std::function<void()> job) {
  // The reference capture holds because this suspended frame keeps job alive until the spawned
  // coroutine ends; an exception from job is rethrown here.
  co_await asio::co_spawn(
      blocking_pool(), [&]() -> asio::awaitable<void> {
        job();
        co_return;
      },
      asio::use_awaitable);
}

void post_blocking(const PoolRuntime&, std::function<void()> job) { asio::post(blocking_pool(), std::move(job)); }

}  // namespace detail
}  // namespace wexo::sql
