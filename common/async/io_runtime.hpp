#pragma once
// One io_context served by N threads: the program's event loop, and the one tests start.
//
//   IoRuntime io(4);
//   io.start();
//   co_spawn(io.executor(), serve(...), detached);
//   int n = io.block_on(count_rows());   // from a non-io thread: run a coroutine, wait for it
//   io.stop(); io.join();                // or let the destructor do both
//
// The context stays alive with no work queued until stop(). Shared state touched by coroutines
// on several threads needs a strand (asio::make_strand(io.context())) or a short-held mutex.

#include <cstddef>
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

class IoRuntime {
 public:
  explicit IoRuntime(std::size_t threads = default_threads());
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;
  ~IoRuntime();  // stop() and join()

  // A quarter of the CPUs this process may run on (its affinity), between 2 and 8. The threads share one queue, and every
  // handler posted while some of them sleep wakes one: with a thread per core, a request's few
  // dozen hand-offs became as many cross-core wake-ups, which cost more than the work itself and
  // left requests queueing at a few hundred per second. Blocking work has its pool of its own.
  static std::size_t default_threads();

  asio::io_context& context() noexcept { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  std::size_t thread_count() const noexcept { return threads_; }

  // Launches the threads; does nothing while they run. After stop() and join(), starts afresh.
  void start();
  // Makes the threads return as soon as possible; queued handlers stay queued.
  void stop();
  // Waits for the threads to return (after stop()).
  void join();
  bool running() const;

  // Runs `task` on the context and blocks the calling thread until it completes; returns its value
  // or rethrows its exception. Needs start(); throws std::logic_error when called on an io thread.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    detail::Outcome<T> out;
    run_to_end(detail::capture(std::move(task), out));
    return out.take();
  }

 private:
  void run_to_end(asio::awaitable<void> task);

  asio::io_context context_;
  std::size_t threads_;
  mutable std::mutex mutex_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace wexo::async
