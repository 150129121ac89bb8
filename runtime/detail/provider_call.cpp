#include "runtime/detail/provider_call.hpp"

#include "common/async/first_of.hpp"
#include "common/async/own_strand.hpp"
#include "common/log/log.hpp"
#include "runtime/detail/wait_queue.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace wexo::runtime::detail {

namespace asio = boost::asio;

struct ProviderCall::State {
  explicit State(const asio::any_io_executor& executor) : strand(async::new_strand(executor)) {}

  asio::any_io_executor strand;
  asio::cancellation_signal signal;  // used on the strand only
  std::shared_ptr<WaitQueue> done = std::make_shared<WaitQueue>();
  mutable std::mutex mutex;
  std::optional<ProviderOutcome> outcome;
  bool finished = false;

  void finish(std::optional<ProviderOutcome> result) {
    {
      std::lock_guard lock(mutex);
      outcome = std::move(result);
      finished = true;
    }
    done->wake_all();
  }
  bool is_finished() const {
    std::lock_guard lock(mutex);
    return finished;
  }
};

namespace {

asio::awaitable<void> run_provider(std::shared_ptr<CapabilityProvider> provider, asio::awaitable<ProviderOutcome> task,
                                   std::shared_ptr<ProviderCall::State> state) {
  std::optional<ProviderOutcome> outcome;
  try {
    ProviderOutcome result = co_await std::move(task);
    outcome.emplace(std::move(result));
  } catch (const std::exception& e) {
    log::wexo().warn("a provider call ended with an exception: {}", e.what());
    outcome.reset();  // reported as an internal error
  } catch (...) {
    outcome.reset();
  }
  state->finish(std::move(outcome));
  (void)provider;  // released here, after the task
}

}  // namespace

ProviderCall ProviderCall::start(const asio::any_io_executor& executor, std::shared_ptr<CapabilityProvider> provider,
                                 asio::awaitable<ProviderOutcome> task) {
  auto state = std::make_shared<State>(executor);
  asio::co_spawn(state->strand, run_provider(std::move(provider), std::move(task), state),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {}));
  return ProviderCall(std::move(state));
}

ProviderCall::~ProviderCall() { drop(); }

bool ProviderCall::finished() const { return state_->is_finished(); }

asio::awaitable<bool> ProviderCall::wait_finished() const {
  std::shared_ptr<State> state = state_;
  std::shared_ptr<WaitQueue> queue = state->done;
  std::function<bool()> ready = [state] { return state->is_finished(); };
  return wait_until_quietly(std::move(queue), std::move(ready));
}

ProviderOutcome ProviderCall::take() {
  std::lock_guard lock(state_->mutex);
  if (!state_->outcome) return unexpected(RuntimeError::Internal());
  return std::move(*state_->outcome);
}

void ProviderCall::drop() {
  if (!state_ || state_->is_finished()) return;
  asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

namespace {

// One branch of the race: its wait ends quietly (false, not an exception) when the race cancels
// it, and nothing in the branch throws on the way out either. Every losing branch is cancelled on
// every pass, so this keeps exceptions off the normal path.
template <class T>
asio::awaitable<void> quietly(asio::awaitable<T> wait) {
  co_await asio::this_coro::throw_if_cancelled(false);
  (void)co_await std::move(wait);
}

}  // namespace

asio::awaitable<ProviderOutcome> await_provider(ProviderCall& call, ActivityReceiver& activity,
                                                const InvocationCancellation& cancellation, async::Clock& clock,
                                                std::uint64_t timeout_ms) {
  const async::Clock::duration idle_limit = std::chrono::milliseconds(timeout_ms);
  const async::Clock::steady_time start = clock.steady_now();
  // The idle wait restarts at each event of the provider: it ends the limit after the latest one
  // (after the start while there is none). Events only move the deadline; the one wait that
  // reaches it looks again.
  const auto idle_deadline = [&] {
    const std::optional<async::Clock::steady_time> last = activity.last_bump();
    const async::Clock::steady_time from = last && *last > start ? *last : start;
    return idle_limit > async::Clock::steady_time::max() - from ? async::Clock::steady_time::max() : from + idle_limit;
  };
  // The call may have ended already (a provider that answers without waiting runs to its end when
  // it is started on this thread): the first two tests of a wake come first, before any wait.
  if (cancellation.is_cancelled()) {
    call.drop();
    co_return unexpected(RuntimeError::Cancelled());
  }
  if (call.finished()) co_return call.take();
  for (;;) {
    asio::awaitable<void> idle = quietly(clock.try_sleep_until(idle_deadline()));
    asio::awaitable<void> cancelled = quietly(cancellation.cancelled_quietly());
    asio::awaitable<void> finished = quietly(call.wait_finished());
    // One group of three: a pass of the wait loop spawns three branches, not nested pairs. The
    // branches end quietly; should every one of them fail, the first failure goes on.
    auto woken = async::first_of(std::move(cancelled), std::move(finished), std::move(idle));
    (void)co_await std::move(woken);
    // The waiting coroutine itself was cancelled: it ends like any cancelled Asio wait.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Whichever branch woke us, the three conditions are tested in this fixed order.
    if (cancellation.is_cancelled()) {
      call.drop();
      co_return unexpected(RuntimeError::Cancelled());
    }
    if (call.finished()) co_return call.take();
    if (clock.steady_now() >= idle_deadline()) {
      cancellation.cancel();
      call.drop();
      co_return unexpected(RuntimeError::IdleTimeout(timeout_ms));
    }
  }
}

}  // namespace wexo::runtime::detail
