#pragma once
// An IoRuntime on two threads, started, for tests that drive the network from the test thread. By
// default the two share one io_context; a test of what is kept per io thread takes a context per
// thread, so that everything it runs stays on the first one.

#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>

#include "common/async/io_runtime.hpp"

namespace wexo::testing {

class TestIo : public async::IoRuntime {
 public:
  explicit TestIo(async::IoModel model = async::IoModel::shared) : IoRuntime(2, model) { start(); }

  // Runs `task` and waits for it.
  template <class T>
  T run(asio::awaitable<T> task) {
    return block_on(std::move(task));
  }

  // Starts `task`; the future holds its result or its exception.
  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(executor(), std::move(task), [promise](std::exception_ptr error) {
        if (error)
          promise->set_exception(error);
        else
          promise->set_value();
      });
    } else {
      asio::co_spawn(executor(), std::move(task), [promise](std::exception_ptr error, T value) {
        if (error)
          promise->set_exception(error);
        else
          promise->set_value(std::move(value));
      });
    }
    return future;
  }
};

}  // namespace wexo::testing
