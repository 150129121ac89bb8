#include "runtime/detail/provider_call.hpp"

#include "common/async/notify.hpp"
#include "common/async/own_strand.hpp"
#include "common/log/log.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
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
  async::Notify done;
  mutable std::mutex mutex;
  std::optional<ProviderOutcome> outcome;
  bool finished = false;
  std::optional<InvocationCancellation> woken_at_finish;

  void finish(std::optional<ProviderOutcome> result) {
    std::optional<InvocationCancellation> woken;
    {
      std::lock_guard lock(mutex);
      outcome = std::move(result);
      finished = true;
      woken = std::move(woken_at_finish);
    }
    done.notify();
    if (woken) woken->wake();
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
  auto ready = [state] { return state->is_finished(); };
  return state->done.wait_until_quietly(std::move(ready));
}

ProviderOutcome ProviderCall::take() {
  std::lock_guard lock(state_->mutex);
  if (!state_->outcome) return unexpected(RuntimeError::Internal());
  return std::move(*state_->outcome);
}

void ProviderCall::wake_on_finish(const InvocationCancellation& cancellation) {
  std::lock_guard lock(state_->mutex);
  if (!state_->finished) state_->woken_at_finish = cancellation;
}

const asio::any_io_executor& ProviderCall::strand() const { return state_->strand; }

void ProviderCall::drop() {
  if (!state_ || state_->is_finished()) return;
  asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

namespace {

// The idle limit's timer: wakes the invocation's cancellation waiters once `deadline` is reached,
// unless it is stopped first. On the system clock it is a plain timer on the waiting coroutine's
// executor, armed and cancelled there (the wait and its stop run in that coroutine). On another
// clock it is a sleep of that clock in a task on `strand` (the provider task's, which it shares
// without ever holding it for long), stopped by a terminal cancellation of `signal` on that strand.
struct IdleWatch {
  explicit IdleWatch(asio::any_io_executor on) : strand(std::move(on)) {}

  asio::any_io_executor strand;
  asio::cancellation_signal signal;  // used on the strand only
  std::optional<asio::steady_timer> timer;
  std::atomic<bool> reached{false};

  static std::shared_ptr<IdleWatch> start(const asio::any_io_executor& waiter, const asio::any_io_executor& strand,
                                          async::Clock& clock, async::Clock::steady_time deadline,
                                          InvocationCancellation cancellation) {
    auto watch = std::make_shared<IdleWatch>(strand);
    if (&clock == &async::SystemClock::instance()) {
      watch->timer.emplace(waiter, deadline);
      watch->timer->async_wait([watch, cancellation = std::move(cancellation)](boost::system::error_code ec) {
        if (ec) return;
        watch->reached.store(true, std::memory_order_release);
        cancellation.wake();
      });
      return watch;
    }
    asio::co_spawn(watch->strand, watch_until(watch, clock, deadline, std::move(cancellation)),
                   asio::bind_cancellation_slot(watch->signal.slot(), [watch](std::exception_ptr) {}));
    return watch;
  }

  static void stop(const std::shared_ptr<IdleWatch>& watch) {
    if (watch->timer) {
      watch->timer->cancel();
      return;
    }
    asio::post(watch->strand, [watch] { watch->signal.emit(asio::cancellation_type::terminal); });
  }

 private:
  static asio::awaitable<void> watch_until(std::shared_ptr<IdleWatch> watch, async::Clock& clock,
                                           async::Clock::steady_time deadline, InvocationCancellation cancellation) {
    asio::awaitable<bool> sleeping = clock.try_sleep_until(deadline);
    if (!co_await std::move(sleeping)) co_return;
    watch->reached.store(true, std::memory_order_release);
    cancellation.wake();
  }
};

}  // namespace

asio::awaitable<ProviderOutcome> await_provider(ProviderCall& call, ActivityReceiver& activity,
                                                const InvocationCancellation& cancellation, async::Clock& clock,
                                                std::uint64_t timeout_ms) {
  const async::Clock::duration idle_limit = std::chrono::milliseconds(timeout_ms);
  const async::Clock::steady_time start = clock.steady_now();
  // The idle wait restarts at each event of the provider: it ends the limit after the latest one
  // (after the start while there is none). Events only move the deadline; the watch that reaches
  // it wakes the wait, which looks again.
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
  // One wait watches all three: the cancellation's own waiters are woken by a cancel, by the end of
  // the task and by the idle watch.
  call.wake_on_finish(cancellation);
  const asio::any_io_executor waiter = co_await asio::this_coro::executor;
  std::shared_ptr<IdleWatch> watch = IdleWatch::start(waiter, call.strand(), clock, idle_deadline(), cancellation);
  struct Stop {
    std::shared_ptr<IdleWatch>& watch;
    ~Stop() { IdleWatch::stop(watch); }
  } stop_watch{watch};
  for (;;) {
    IdleWatch* const current = watch.get();
    asio::awaitable<bool> woken = cancellation.cancelled_or(
        [&call, current] { return call.finished() || current->reached.load(std::memory_order_acquire); });
    const bool ended = co_await std::move(woken);
    // The waiting coroutine itself was cancelled: it ends like any cancelled Asio wait.
    if (!ended || (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Whichever woke us, the three conditions are tested in this fixed order.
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
    // An event of the provider moved the deadline after the watch was set: watch the new one.
    IdleWatch::stop(watch);
    watch = IdleWatch::start(waiter, call.strand(), clock, idle_deadline(), cancellation);
  }
}

}  // namespace wexo::runtime::detail
