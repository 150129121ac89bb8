#include "common/async/blocking.hpp"

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

namespace wexo::async {

struct BlockingPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(threads, 1))), threads_(std::max<std::size_t>(threads, 1)) {}

BlockingPool::~BlockingPool() {
  impl_->pool.join();
}

BlockingPool& BlockingPool::shared() {
  static BlockingPool pool;
  return pool;
}

std::size_t BlockingPool::default_threads() {
  const std::size_t hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(2 * hardware, 8, 64);
}

asio::awaitable<void> BlockingPool::run(void (*fn)(void*), void* arg) {
  // No cancellation handler is installed, so the job always completes before the caller
  // resumes: `arg` points into the caller's frame.
  auto start = [impl = impl_.get(), fn, arg](auto handler) {
    // The caller's context counts the job as outstanding work until the coroutine resumes there.
    // That count is released on the io thread: once the completion is posted, this pool thread
    // must not touch the caller's context again, which may be gone as soon as the coroutine ends.
    auto home = asio::get_associated_executor(handler);
    auto work = asio::prefer(home, asio::execution::outstanding_work.tracked);
    asio::post(impl->pool, [fn, arg, home, work = std::move(work), handler = std::move(handler)]() mutable {
      fn(arg);  // never throws: the caller's wrapper keeps any exception
      asio::post(home, [work = std::move(work), handler = std::move(handler)]() mutable {
        { auto done = std::move(work); }
        std::move(handler)();
      });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(start, asio::use_awaitable);
}

}  // namespace wexo::async
