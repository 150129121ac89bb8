/*
 * Wraps a channel so that its lifetime follows its senders: copies of GatewayOutbound share one
 * Token, whose destructor closes the queue.
 */
#include "server/relay/gateway_outbound.hpp"

#include <algorithm>

namespace wexo::server {

struct GatewayOutbound::Token {
  explicit Token(GatewayOutboundQueue q) : queue(std::move(q)) {}
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() { queue.close(); }  // the last sender is gone
  GatewayOutboundQueue queue;
};

async::SendStatus GatewayOutbound::try_send(protocol::AgentGatewayMessage message) const {
  if (!token_) return async::SendStatus::closed;
  return token_->queue.try_send(std::move(message));
}

asio::awaitable<bool> GatewayOutbound::send(protocol::AgentGatewayMessage message) const {
  // The local copy keeps the Token, and so the queue, open while the send waits, even if this
  // sender is destroyed meanwhile.
  auto token = token_;
  if (!token) co_return false;
  auto sending = token->queue.send(std::move(message));
  co_return co_await std::move(sending);
}

bool GatewayOutbound::is_closed() const { return !token_ || token_->queue.is_closed(); }

std::pair<GatewayOutbound, GatewayOutboundQueue> make_gateway_outbound(std::size_t capacity) {
  GatewayOutboundQueue queue(std::max<std::size_t>(capacity, 1));
  // The receiving side gets the bare queue without a Token, so holding it does not keep the queue
  // open.
  return {GatewayOutbound(std::make_shared<GatewayOutbound::Token>(queue)), queue};
}

}  // namespace wexo::server
