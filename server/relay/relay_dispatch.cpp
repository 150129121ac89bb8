#include "server/relay/relay_dispatch.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "common/async/first_of.hpp"
#include "server/relay/pending_relay_guard.hpp"

namespace wexo::server {
namespace {

using protocol::AgentGatewayMessage;

// One relay's wait, with a slot for what each source brought.
class RelayWait {
 public:
  RelayWait(OpenedRelay& opened, const runtime::InvocationCancellation& cancellation, async::Clock& clock)
      : opened_(opened), cancellation_(cancellation), clock_(clock) {}

  std::optional<std::optional<RelayResult>> reply;  // set: answered (inner none: closed unanswered)
  std::optional<bool> activity;                     // set: true changed, false closed

  // Fills the slots of what is ready now (the activity wait completes at once when it changed).
  asio::awaitable<void> poll() {
    if (!reply) {
      if (auto value = opened_.reply.try_receive()) reply.emplace(std::move(value));
    }
    if (!activity && opened_.session.reports_invocation_activity && opened_.activity.has_changed()) {
      auto changing = wait_activity();
      co_await std::move(changing);
    }
  }

  // The first of the reply, the activity, the cancellation and the deadline. Every wait ends
  // quietly when it loses (none throws), and keeps what it got in its slot.
  asio::awaitable<void> wait(async::Clock::steady_time deadline) {
    if (opened_.session.reports_invocation_activity) {
      auto any = async::first_of(wait_reply(), wait_activity(), wait_cancelled(), wait_deadline(deadline));
      (void)co_await std::move(any);
    } else {
      auto any = async::first_of(wait_reply(), wait_cancelled(), wait_deadline(deadline));
      (void)co_await std::move(any);
    }
    // The relay itself was cancelled: it ends like any cancelled Asio wait.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }

 private:
  asio::awaitable<void> wait_reply() {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto receiving = opened_.reply.receive_quietly();
    auto value = co_await std::move(receiving);
    if (value) reply.emplace(std::move(*value));
  }
  asio::awaitable<void> wait_activity() {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto changing = opened_.activity.changed_quietly();
    auto value = co_await std::move(changing);
    if (value) activity = value->has_value();
  }
  asio::awaitable<void> wait_cancelled() {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto waiting = cancellation_.cancelled_quietly();
    (void)co_await std::move(waiting);
  }
  asio::awaitable<void> wait_deadline(async::Clock::steady_time deadline) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto sleeping = clock_.try_sleep_until(deadline);
    (void)co_await std::move(sleeping);
  }

  OpenedRelay& opened_;
  const runtime::InvocationCancellation& cancellation_;
  async::Clock& clock_;
};

RelayResult unavailable() { return unexpected(RelayFailure::unavailable()); }

}  // namespace

asio::awaitable<RelayResult> relay_invocation(RelayRegistry registry, RelayRequest request,
                                              runtime::InvocationCancellation cancellation,
                                              std::optional<runtime::InvocationObserver> observer,
                                              async::Clock& clock) {
  auto opening = registry.open_relay(request.gateway_id, request.request_id);
  auto opened_or = co_await std::move(opening);
  if (!opened_or) co_return unexpected(opened_or.error());
  OpenedRelay opened = std::move(opened_or).value();

  request.params.channel_id = opened.channel_id;
  const async::SendStatus offered = opened.session.outbound.try_send(
      AgentGatewayMessage(AgentGatewayMessage::Invoke{request.request_id, std::move(request.params)}));
  if (offered != async::SendStatus::sent) {
    co_await registry.remove_pending(request.request_id);
    co_return unexpected(offered == async::SendStatus::full ? RelayFailure::busy() : RelayFailure::unavailable());
  }
  const auto executor = co_await asio::this_coro::executor;
  PendingRelayGuard guard(executor, registry, opened.session.outbound, request.request_id, opened.channel_id);

  auto deadline = clock.deadline_after(request.idle_timeout);
  RelayWait wait(opened, cancellation, clock);
  for (;;) {
    co_await wait.poll();
    if (wait.reply) {
      guard.disarm();  // answered: nothing to withdraw
      if (!*wait.reply) co_return unavailable();
      co_return std::move(**wait.reply);
    }
    if (wait.activity) {
      const bool changed = *wait.activity;
      wait.activity.reset();
      if (!changed) {
        co_await guard.cancel();
        co_return unavailable();
      }
      if (observer) (*observer)(runtime::InvocationObserverEvent(runtime::ActivityEvent{}));
      deadline = clock.deadline_after(request.idle_timeout);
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
    co_await wait.wait(deadline);
  }
}

}  // namespace wexo::server
