#include "common/async/blocking.hpp"

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <openssl/crypto.h>
#include <thread>

#include "common/platform/usable_cpus.hpp"

namespace wexo::async {

struct BlockingPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(threads, 1))), threads_(std::max<std::size_t>(threads, 1)) {}

BlockingPool::~BlockingPool() { impl_->pool.join(); }

BlockingPool& BlockingPool::shared() {
  // The pool's threads run OpenSSL (libpq, digests), which keeps state per thread. OpenSSL is set
  // up, configuration included, before the pool exists: its exit-time cleanup is then ordered
  // after the pool's threads are joined, and the first digest on a pool thread no longer loads
  // the configuration there, leaving error state behind that nothing frees.
  [[maybe_unused]] static const bool openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
  static BlockingPool pool;
  return pool;
}

std::size_t BlockingPool::default_threads() { return std::clamp<std::size_t>(2 * usable_cpus(), 8, 64); }

void BlockingPool::detach(std::function<void()> job) { asio::post(impl_->pool, std::move(job)); }

asio::awaitable<void> BlockingPool::run(void (*fn)(void*), void* arg) {
  // No cancellation handler is installed, so the job always completes before the caller
  // resumes: `arg` points into the caller's frame.
  //
  // Once the completion is posted, this pool thread must not touch the caller's io context again:
  // the context may be destroyed as soon as the coroutine has ended. Asio's post() itself still
  // signals the context's scheduler after making the completion visible, so the completion first
  // waits, on `posting`, for the pool thread to be out of post(). The same goes for the context's
  // outstanding-work count (released on the io thread) and for the executor copies the job holds.
  std::mutex posting;  // lives in this frame, which outlives both sides
  auto start = [impl = impl_.get(), fn, arg, &posting](auto handler) {
    auto home = asio::get_associated_executor(handler);
    auto work = asio::prefer(home, asio::execution::outstanding_work.tracked);
    asio::post(impl->pool, [fn, arg, home = std::move(home), &posting, work = std::move(work),
                            handler = std::move(handler)]() mutable {
      fn(arg);  // never throws: the caller's wrapper keeps any exception
      std::lock_guard in_post(posting);
      // This thread's last copy of the executor (a strand's, say, whose service lives in the
      // context) goes before `posting` is released, while the completion still waits on it.
      const auto target = std::move(home);
      asio::post(target, [&posting, work = std::move(work), handler = std::move(handler)]() mutable {
        { std::lock_guard pool_thread_done(posting); }
        { auto done = std::move(work); }
        std::move(handler)();
      });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(start, asio::use_awaitable);
}

}  // namespace wexo::async
