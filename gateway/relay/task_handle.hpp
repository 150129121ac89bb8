#pragma once
// TaskHandle: a task spawned on a strand (the executor itself when it is one, else a new strand of
// it) that its owner can abort (an Asio terminal cancellation delivered on that strand) or wait
// for. Dropping the handle leaves the task running.
//
//   auto handle = TaskHandle::spawn(executor, deliver());
//   handle.abort();                 // stops it at its next suspension point, if still running
//   co_await handle.finished();     // completes once the task has ended, aborted or not

#include "common/async/awaitable.hpp"
#include "common/async/cancellation_token.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace wexo::gateway {

class TaskHandle {
 public:
  static TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);

  void abort() const;
  bool is_finished() const;
  asio::awaitable<void> finished() const;

  struct State;

 private:
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace wexo::gateway
