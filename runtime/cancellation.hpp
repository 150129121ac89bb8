#pragma once
// InvocationCancellation: the shared cancellation state of one invocation. The caller creates one
// per invocation and keeps a copy to cancel with; the runtime and the provider hold further copies
// (copies share the state, which lives as long as any of them).
//
// The flag starts false, becomes true once and stays so. The first cancel() wakes every coroutine
// waiting in cancelled(), each exactly once; later calls change nothing. cancelled() started after
// the cancellation completes at once; one that starts while cancel() runs never misses it.
//
//   InvocationCancellation cancellation;
//   co_await (provider_call() || cancellation.cancelled());   // with asio's awaitable operators

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace wexo::runtime {

namespace detail {
class WaitQueue;
}

class InvocationCancellation {
  struct State;

 public:
  InvocationCancellation();

  bool is_cancelled() const;
  // Sets the flag; only the call that changes it wakes the waiters.
  void cancel() const;
  // Completes once the handle is cancelled. Cancelling the waiting coroutine itself ends the wait
  // with boost::system::system_error (operation_aborted), as any Asio wait. The wait keeps the
  // shared state alive; the handle it was started from may be dropped.
  boost::asio::awaitable<void> cancelled() const;
  // The same, except that a cancelled wait ends with false instead of an exception.
  boost::asio::awaitable<bool> cancelled_quietly() const;
  // Completes once the handle is cancelled or `also()` holds (tested beside the flag, before the
  // wait and after every wake()); false only when the waiting coroutine itself was cancelled. A
  // task that ends beside a wait for the cancellation wakes that wait without a second one.
  boost::asio::awaitable<bool> cancelled_or(std::function<bool()> also) const;
  // Makes every wait of cancelled_or() test its condition again: call after changing what `also`
  // reads. Callable from any thread.
  void wake() const;

  // Runs `callback` once, on the thread that cancels (at once, on this one, when the handle is
  // cancelled already), unless the returned registration is dropped first. A callback that the
  // cancellation has begun may still be running when its registration goes, so it owns what it
  // uses. For work that needs no coroutine of its own, such as closing a connection.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class InvocationCancellation;
    Registration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    void release();

    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

 private:
  static boost::asio::awaitable<void> wait(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace wexo::runtime
