#pragma once
// The program's event loop, and the one tests start: one io_context served by N threads
// (IoModel::shared), or an io_context per thread (IoModel::context_per_thread).
//
//   IoRuntime io(4);
//   io.start();
//   co_spawn(io.executor(), serve(...), detached);
//   int n = io.block_on(count_rows());   // from a non-io thread: run a coroutine, wait for it
//   io.stop(); io.join();                // or let the destructor do both
//
// The contexts stay alive with no work queued until stop(). Shared state touched by coroutines
// on several threads needs a strand (asio::make_strand(io.context())) or a short-held mutex.
//
// With a context per thread, executor() and context() are the first context's: whatever is
// spawned there runs on its thread. The others serve what is handed to them (the HTTP server's
// connections: io_thread_executors()); a handler posted to a context runs on that context's thread
// only, so work that stays on one context never wakes another core.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/awaitable.hpp"
#include "common/async/outcome.hpp"

namespace wexo::async {

enum class IoModel {
  shared,              // one io_context, every thread runs it
  context_per_thread,  // one io_context for each thread, run by that thread alone
};

class IoRuntime {
 public:
  explicit IoRuntime(std::size_t threads = default_threads(), IoModel model = IoModel::shared);
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;
  ~IoRuntime();  // stop() and join()

  // A quarter of the CPUs this process may run on (its affinity), between 2 and 8. The threads share one queue, and every
  // handler posted while some of them sleep wakes one: with a thread per core, a request's few
  // dozen hand-offs became as many cross-core wake-ups, which cost more than the work itself and
  // left requests queueing at a few hundred per second. Blocking work has its pool of its own.
  static std::size_t default_threads();
  // For IoModel::context_per_thread: a thread per CPU this process may run on, between 2 and 16.
  // Each thread's handlers stay on its own queue, so a thread per core no longer wakes the others.
  static std::size_t default_threads_per_context();

  asio::io_context& context() noexcept;
  asio::any_io_executor executor();
  std::size_t thread_count() const noexcept { return threads_; }
  IoModel model() const noexcept { return model_; }
  // The executor of each context, the first one first: one with IoModel::shared.
  std::vector<asio::any_io_executor> executors() const;

  // Launches the threads; does nothing while they run. After stop() and join(), starts afresh.
  void start();
  // Makes the threads return as soon as possible; queued handlers stay queued.
  void stop();
  // Waits for the threads to return (after stop()).
  void join();
  bool running() const;

  // Runs `task` on the first context and blocks the calling thread until it completes; returns its
  // value or rethrows its exception. Needs start(); throws std::logic_error when called on an io
  // thread.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    detail::Outcome<T> out;
    run_to_end(detail::capture(std::move(task), out));
    return out.take();
  }

 private:
  void run_to_end(asio::awaitable<void> task);
  bool on_io_thread() const;

  // An io_context whose handlers can be destroyed (shut down) before any context is freed.
  struct OwnedContext;

  IoModel model_;
  std::size_t threads_;
  std::vector<std::unique_ptr<OwnedContext>> contexts_;
  mutable std::mutex mutex_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

// The executors of every context of the IoRuntime (IoModel::context_per_thread) whose context
// `executor` runs on, the first context's first; otherwise `executor` alone, strands taken off.
// For spreading independent work (connections) over the io threads.
std::vector<asio::any_io_executor> io_thread_executors(const asio::any_io_executor& executor);

}  // namespace wexo::async
