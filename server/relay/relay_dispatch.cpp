#include "server/relay/relay_dispatch.hpp"

#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/notify.hpp"
#include "common/async/own_strand.hpp"
#include "common/log/log.hpp"
#include "server/relay/pending_relay_guard.hpp"

namespace wexo::server {
namespace {

using protocol::AgentGatewayMessage;

// The idle deadline of one relay: a task of its own sleeps until it and then notifies the relay's
// wait. Moving the deadline ends the sleep in progress and the task sleeps again until the new one
// (a task that had reached the old one already is started again), so the clock holds one sleep,
// until the latest deadline. The task runs on the relay's strand (one of its own when the relay
// runs on none), and the deadline is moved and the task stopped through that strand.
class IdleDeadline {
  struct State {
    State(asio::any_io_executor on, async::Clock& time, async::Clock::steady_time at,
          std::shared_ptr<RelayWake> reached)
        : strand(std::move(on)), clock(time), deadline(at), wake(std::move(reached)) {}
    // Used on the strand only.
    asio::any_io_executor strand;
    async::Clock& clock;
    asio::cancellation_signal signal;  // ends the sleep in progress
    async::Clock::steady_time deadline;
    bool sleeping = false;  // the task runs
    bool stopped = false;
    std::shared_ptr<RelayWake> wake;
  };

 public:
  IdleDeadline(const asio::any_io_executor& executor, async::Clock& clock, async::Clock::steady_time deadline,
               std::shared_ptr<RelayWake> reached)
      : state_(std::make_shared<State>(async::strand_for(executor), clock, deadline, std::move(reached))) {
    asio::dispatch(state_->strand, [state = state_] { start(state); });
  }
  IdleDeadline(const IdleDeadline&) = delete;
  IdleDeadline& operator=(const IdleDeadline&) = delete;
  ~IdleDeadline() {
    try {
      asio::dispatch(state_->strand, [state = state_] {
        state->stopped = true;
        state->signal.emit(asio::cancellation_type::terminal);
      });
    } catch (...) {  // the runtime is going away, and the sleep with it
    }
  }

  void move_to(async::Clock::steady_time deadline) {
    asio::dispatch(state_->strand, [state = state_, deadline] {
      state->deadline = deadline;
      if (state->sleeping) {
        state->signal.emit(asio::cancellation_type::terminal);
      } else {
        start(state);
      }
    });
  }

 private:
  // On the strand.
  static void start(const std::shared_ptr<State>& state) {
    if (state->stopped) return;
    state->sleeping = true;
    asio::co_spawn(state->strand, sleep(state),
                   asio::bind_cancellation_slot(state->signal.slot(), [](const std::exception_ptr&) {}));
  }

  // Between two sleeps the task looks at the state, which changes only on the strand: a move or a
  // stop that came while no sleep was in progress is seen before the next one starts.
  static asio::awaitable<void> sleep(std::shared_ptr<State> state) {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
      if (state->stopped) break;
      const async::Clock::steady_time until = state->deadline;
      auto sleeping = state->clock.try_sleep_until(until);
      const bool reached = co_await std::move(sleeping);
      if (state->stopped) break;
      if (reached && state->deadline <= until) {
        state->wake->notify.notify();
        break;
      }
      co_await asio::this_coro::reset_cancellation_state();  // the move that ended the sleep is spent
    }
    state->sleeping = false;
  }

  std::shared_ptr<State> state_;
};

RelayResult unavailable() { return unexpected(RelayFailure::unavailable()); }

}  // namespace

asio::awaitable<RelayResult> relay_invocation(RelayRegistry registry, RelayRequest request,
                                              runtime::InvocationCancellation cancellation,
                                              std::optional<runtime::InvocationObserver> observer,
                                              async::Clock& clock) {
  auto opening = registry.open_relay(request.gateway_id, request.request_id);
  auto opened_or = co_await std::move(opening);
  if (!opened_or) {
    // The registry holds this process's sessions only: with several Server processes on one database,
    // a gateway connected to another one is not here.
    log::server().warn(
        "agent gateway {} has no session connected to this Server process, so its agent's call is refused "
        "(503): a gateway's agents answer only through the Server process the gateway is connected to",
        request.gateway_id);
    co_return unexpected(opened_or.error());
  }
  OpenedRelay opened = std::move(opened_or).value();

  request.params.channel_id = opened.channel_id;
  const async::SendStatus offered = opened.session.outbound.try_send(AgentGatewayMessage(
      AgentGatewayMessage::Invoke{request.request_id, std::move(request.params), request.params_checked}));
  if (offered != async::SendStatus::sent) {
    co_await registry.remove_pending(request.request_id);
    co_return unexpected(offered == async::SendStatus::full ? RelayFailure::busy() : RelayFailure::unavailable());
  }
  const auto executor = co_await asio::this_coro::executor;
  PendingRelayGuard guard(executor, registry, opened.session.outbound, request.request_id, opened.channel_id);

  // One wait watches every source: the registry notifies it when the reply is ready or the
  // activity rose, and so do the cancellation and the idle deadline's timer.
  const std::shared_ptr<RelayWake> wake = opened.wake;
  const auto woken_by_cancel = cancellation.on_cancel([wake] { wake->notify.notify(); });
  const bool reports_activity = opened.session.reports_invocation_activity;
  auto deadline = clock.deadline_after(request.idle_timeout);
  std::optional<IdleDeadline> idle;  // started at the first wait
  const auto ready = [&] {
    return wake->ended.load(std::memory_order_acquire) || (reports_activity && opened.activity.has_changed()) ||
           cancellation.is_cancelled() || clock.steady_now() >= deadline;
  };
  for (;;) {
    // Whichever woke the wait, the sources are looked at in this fixed order.
    if (wake->ended.load(std::memory_order_acquire)) {
      guard.disarm();  // answered: nothing to withdraw
      std::optional<RelayResult> reply = opened.reply.try_receive();
      if (!reply) co_return unavailable();  // the relay ended unanswered
      co_return std::move(*reply);
    }
    if (reports_activity && opened.activity.has_changed()) {
      auto taking = opened.activity.changed();  // at once: there is a newer value
      if (!co_await std::move(taking)) {        // closed
        co_await guard.cancel();
        co_return unavailable();
      }
      if (observer) (*observer)(runtime::InvocationObserverEvent(runtime::ActivityEvent{}));
      deadline = clock.deadline_after(request.idle_timeout);
      if (idle) idle->move_to(deadline);
      continue;
    }
    if (cancellation.is_cancelled()) {
      co_await guard.cancel();
      co_return unexpected(RelayFailure::cancelled());
    }
    if (clock.steady_now() >= deadline) {
      co_await guard.cancel();
      co_return unexpected(RelayFailure::idle_timeout());
    }
    if (!idle) idle.emplace(executor, clock, deadline, wake);
    // Throws operation_aborted when the relay itself is cancelled, like any cancelled Asio wait.
    auto waiting = wake->notify.wait_until(ready);
    co_await std::move(waiting);
  }
}

}  // namespace wexo::server
