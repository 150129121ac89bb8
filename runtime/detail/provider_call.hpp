#pragma once
// Internal to the invocation: one provider task running beside the invocation, and the wait loop
// that watches it together with the caller's cancellation, the provider's activity and the idle
// limit.

#include "common/async/clock.hpp"
#include "runtime/activity_counter.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/provider.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace wexo::runtime::detail {

// A provider task started on a strand of its own. The invocation owns it: destroying the handle
// before the task finished drops the task (an Asio terminal cancellation delivered on its strand),
// and the outcome is then never read.
class ProviderCall {
 public:
  // Starts `task`; `provider` is kept alive until the task has ended.
  static ProviderCall start(const boost::asio::any_io_executor& executor, std::shared_ptr<CapabilityProvider> provider,
                            boost::asio::awaitable<ProviderOutcome> task);

  ProviderCall(ProviderCall&&) noexcept = default;
  ProviderCall& operator=(ProviderCall&&) = delete;
  ~ProviderCall();

  bool finished() const;
  // Completes once the task has finished (true), or with false when the wait was cancelled.
  boost::asio::awaitable<bool> wait_finished() const;
  // The task's outcome; only once finished. An exception that escaped the provider becomes
  // RuntimeError::Internal.
  ProviderOutcome take();
  // Drops the task when it is still running.
  void drop();
  // Wakes the waiters of `cancellation` (InvocationCancellation::wake) when the task finishes, so
  // that one wait of cancelled_or() watches both; nothing when it finished already.
  void wake_on_finish(const InvocationCancellation& cancellation);
  // The strand the task runs on.
  const boost::asio::any_io_executor& strand() const;

  struct State;

 private:
  explicit ProviderCall(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Waits for the call, testing on every wake, in this order: `cancellation` cancelled (the task is
// dropped; RuntimeError::Cancelled), the task finished (its outcome), `timeout_ms` passed since the
// latest bump of `activity` (since the start while there is none; `cancellation` is cancelled, the
// task dropped; RuntimeError::IdleTimeout with `timeout_ms`). `activity`'s bumps must be stamped by
// `clock`.
boost::asio::awaitable<ProviderOutcome> await_provider(ProviderCall& call, ActivityReceiver& activity,
                                                       const InvocationCancellation& cancellation, async::Clock& clock,
                                                       std::uint64_t timeout_ms);

}  // namespace wexo::runtime::detail
