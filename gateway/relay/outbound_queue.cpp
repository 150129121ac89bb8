/*
 * Makes a fresh one-shot channel, puts its sending end beside the message and hands the caller the
 * other end.
 */
#include "gateway/relay/outbound_queue.hpp"

namespace wexo::gateway {

std::pair<OutboundItem, DeliveryAcknowledgement> acknowledged_outbound_item(protocol::AgentGatewayMessage message) {
  auto [sender, receiver] = async::OneShot<bool>::make();
  return {OutboundItem{std::move(sender), std::move(message)}, std::move(receiver)};
}

}  // namespace wexo::gateway
