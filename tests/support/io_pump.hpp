#pragma once
// Drives coroutines on a single-threaded io_context from the test's own thread, one step at a time,
// so that tests can check what happened in between. With a ManualClock, hours pass in microseconds.
//
//   IoPump io;
//   auto task = io.spawn(channel.receive());
//   io.drain();                      // runs every ready handler
//   EXPECT_FALSE(task->done());      // parked
//   task->cancel();                  // Asio per-operation cancellation of the whole task
//   io.advance(clock, 10s);          // clock.advance(10s), then drain()

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/async/outcome.hpp"

namespace wexo::testing {

// True when `error` holds the system_error(operation_aborted) of a cancelled Asio operation.
bool is_operation_aborted(const std::exception_ptr& error);

class SpawnedBase {
 public:
  bool done() const noexcept { return done_; }
  // Emits a cancellation of the given type into the task.
  void cancel(asio::cancellation_type type = asio::cancellation_type::terminal) { signal_.emit(type); }

 private:
  friend class IoPump;
  asio::cancellation_signal signal_;
  bool done_ = false;
};

template <class T>
class Spawned : public SpawnedBase {
 public:
  // The result; rethrows what the task threw. Only once done().
  T get() { return outcome_.take(); }
  bool failed() const noexcept { return outcome_.has_error(); }
  // Ended by cancellation (system_error with operation_aborted).
  bool aborted() const { return is_operation_aborted(outcome_.error()); }

 private:
  friend class IoPump;
  async::detail::Outcome<T> outcome_;
};

class IoPump {
 public:
  IoPump();
  asio::io_context& context() noexcept { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }

  template <class T>
  std::shared_ptr<Spawned<T>> spawn(asio::awaitable<T> task) {
    auto spawned = std::make_shared<Spawned<T>>();
    start(async::detail::capture(std::move(task), spawned->outcome_), spawned);
    return spawned;
  }

  // Runs ready handlers until none is left; returns how many ran.
  std::size_t drain();
  // Runs `step` as a handler of the context, then drains. A cancellation emitted inside reaches
  // its task at once, ahead of the wake-ups already queued (emitted from the test's thread, it
  // would be queued behind them).
  std::size_t run_in_context(std::function<void()> step);
  // clock.advance(d), then drain().
  std::size_t advance(async::ManualClock& clock, async::Clock::duration d);

 private:
  void start(asio::awaitable<void> task, std::shared_ptr<SpawnedBase> spawned);

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
};

}  // namespace wexo::testing
