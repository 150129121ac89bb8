/*
 * Runs a coroutine on one strand and shares a state block between its handles and the completion
 * handler. The done token is cancelled when the task ends, for whatever reason, and both the
 * polling and the waiting methods read that token.
 */
#include "gateway/relay/task_handle.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include "common/async/own_strand.hpp"

namespace wexo::gateway {

struct TaskHandle::State {
  explicit State(asio::any_io_executor s) : strand(std::move(s)) {}
  asio::any_io_executor strand;
  asio::cancellation_signal signal;  // touched only on the strand
  async::CancellationToken done;
};

TaskHandle TaskHandle::spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  // Started from a strand, the task runs on that strand.
  auto state = std::make_shared<State>(async::strand_for(executor));
  // The handler's reference keeps the state, and so the signal, alive after the last handle is
  // dropped. An exception that ends the task is discarded; waiters learn only that it ended.
  asio::co_spawn(
      state->strand, std::move(task),
      asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) { state->done.cancel(); }));
  return TaskHandle(std::move(state));
}

void TaskHandle::abort() const {
  // The signal is not thread-safe, so the emit is moved onto the task's strand. Checking done
  // there makes a late abort do nothing.
  asio::dispatch(state_->strand, [state = state_] {
    if (!state->done.is_cancelled()) state->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const { return state_->done.is_cancelled(); }

asio::awaitable<void> TaskHandle::finished() const { return state_->done.cancelled(); }

}  // namespace wexo::gateway
