#pragma once
// An io_context on two threads for tests, and a way to run one coroutine on it to completion.

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace wexo::testing {

class TestIo {
 public:
  explicit TestIo(int threads = 2) : work_(context_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~TestIo() {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
  }
  TestIo(const TestIo&) = delete;
  TestIo& operator=(const TestIo&) = delete;

  boost::asio::any_io_executor executor() { return context_.get_executor(); }

  // Starts `task`; the future holds its result or its exception.
  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(context_, std::move(task), [promise](std::exception_ptr error) {
        if (error) promise->set_exception(error); else promise->set_value();
      });
    } else {
      boost::asio::co_spawn(context_, std::move(task), [promise](std::exception_ptr error, T value) {
        if (error) promise->set_exception(error); else promise->set_value(std::move(value));
      });
    }
    return future;
  }

  // Runs `task` and waits for it; throws when it takes longer than `limit`.
  template <class T>
  T run(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto future = spawn(std::move(task));
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("test task did not finish in time");
    return future.get();
  }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace wexo::testing
