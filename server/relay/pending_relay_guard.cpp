/*
 * Withdraws a relayed request by taking its pending entry out of the registry and then offering
 * the gateway a cancel. The awaited cancel() and the task started by the destructor follow the
 * same order and both end in send_agent_cancel(). The armed_ flag passes along when a guard is
 * moved and lets it withdraw at most once.
 */
#include "server/relay/pending_relay_guard.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace wexo::server {
namespace {

protocol::AgentGatewayMessage cancel_event(Uuid request_id, std::uint64_t channel_id) {
  protocol::AgentGatewayMessage::Cancel cancel;
  cancel.payload.request_id = request_id;
  cancel.payload.channel_id = channel_id;
  return protocol::AgentGatewayMessage(std::move(cancel));
}

// Both arguments are held by value, because the detached task outlives the call that started it.
asio::awaitable<void> send_when_room(GatewayOutbound outbound, protocol::AgentGatewayMessage message) {
  auto sending = outbound.send(std::move(message));
  (void)co_await std::move(sending);
}

// The withdrawal of a dropped guard, with its own copies.
asio::awaitable<void> cancel_relayed_request(RelayRegistry registry, GatewayOutbound outbound, Uuid request_id,
                                             std::uint64_t channel_id) {
  // Removal comes first: an answer arriving after it finds no entry, so complete() returns false.
  co_await registry.remove_pending(request_id);
  const auto executor = co_await asio::this_coro::executor;
  send_agent_cancel(executor, std::move(outbound), request_id, channel_id);
}

}  // namespace

void send_agent_cancel(const boost::asio::any_io_executor& executor, GatewayOutbound outbound, Uuid request_id,
                       std::uint64_t channel_id) {
  auto message = cancel_event(request_id, channel_id);
  // The message is offered as an lvalue, so that after a full queue it can still be moved into the
  // waiting task.
  if (outbound.try_send(message) != async::SendStatus::full) return;
  asio::co_spawn(executor, send_when_room(std::move(outbound), std::move(message)), asio::detached);
}

PendingRelayGuard::PendingRelayGuard(boost::asio::any_io_executor executor, RelayRegistry registry,
                                     GatewayOutbound outbound, Uuid request_id, std::uint64_t channel_id)
    : executor_(std::move(executor)),
      registry_(std::move(registry)),
      outbound_(std::move(outbound)),
      request_id_(request_id),
      channel_id_(channel_id) {}

// The handles are copied but the armed state is taken over, so the moved-from guard's destructor
// does nothing.
PendingRelayGuard::PendingRelayGuard(PendingRelayGuard&& other) noexcept
    : executor_(other.executor_),
      registry_(other.registry_),
      outbound_(other.outbound_),
      request_id_(other.request_id_),
      channel_id_(other.channel_id_),
      armed_(std::exchange(other.armed_, false)) {}

PendingRelayGuard::~PendingRelayGuard() {
  if (!armed_) return;
  armed_ = false;
  try {
    // A destructor cannot co_await, so the withdrawal becomes a task of its own.
    asio::co_spawn(executor_, cancel_relayed_request(registry_, outbound_, request_id_, channel_id_), asio::detached);
  } catch (...) {  // the runtime is going away: nothing is left to tell
  }
}

asio::awaitable<void> PendingRelayGuard::cancel() {
  if (!armed_) co_return;
  // Cleared before the first suspension, so neither a second call nor the destructor repeats the
  // withdrawal.
  armed_ = false;
  co_await registry_.remove_pending(request_id_);
  send_agent_cancel(executor_, outbound_, request_id_, channel_id_);
}

}  // namespace wexo::server
