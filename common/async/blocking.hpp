#pragma once
// Runs blocking work (SQLite, libpq, file I/O, DNS) on a separate thread pool, so that the io
// threads keep serving, and resumes the coroutine on its own executor afterwards.
//
//   Rows rows = co_await run_blocking([&] { return db.query(sql); });   // process-wide pool
//   co_await run_blocking(pool, [&] { file.sync(); });                  // an explicit pool
//
// An exception thrown by the work is rethrown in the coroutine. Blocking work cannot be
// interrupted: a coroutine cancelled meanwhile still waits for it (so references it captured stay
// valid) and then observes the cancellation at its next co_await.

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>

#include "common/async/awaitable.hpp"
#include "common/async/outcome.hpp"

namespace wexo::async {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads = default_threads());
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Waits for the queued work to finish.
  ~BlockingPool();

  // The process-wide pool behind run_blocking(f), created on first use with default_threads().
  static BlockingPool& shared();
  // Twice the CPUs this process may run on (its affinity), at least 8 and at most 64: blocking jobs mostly wait.
  static std::size_t default_threads();

  std::size_t thread_count() const noexcept { return threads_; }

  // Runs `job` on a pool thread and lets it go: nobody waits for it, so it must own everything it
  // uses and must not throw. For blocking work that may outlive whoever started it (a host
  // callback whose caller gave up waiting); the pool's destruction still waits for it.
  void detach(std::function<void()> job);

  // Internal: runs fn(arg) on a pool thread and resumes the caller on its executor.
  asio::awaitable<void> run(void (*fn)(void*), void* arg);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t threads_;
};

template <class F>
using BlockingResult = std::decay_t<std::invoke_result_t<F&>>;

template <class F>
asio::awaitable<BlockingResult<F>> run_blocking(BlockingPool& pool, F f) {
  detail::Outcome<BlockingResult<F>> out;
  auto job = [&] { out.run(f); };
  co_await pool.run([](void* j) { (*static_cast<decltype(job)*>(j))(); }, &job);
  co_return out.take();
}

template <class F>
asio::awaitable<BlockingResult<F>> run_blocking(F f) {
  return run_blocking(BlockingPool::shared(), std::move(f));
}

}  // namespace wexo::async
