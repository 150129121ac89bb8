#pragma once
// The outbound queue of one gateway session: many senders (the registry, relay dispatches, cancel
// tasks), one receiver (the session loop). The queue closes once the last sender is gone, which the
// loop sees as the end of its queue; the loop also closes it when it stops, so that senders still
// holding a copy stop waiting.
//
//   auto [sender, queue] = make_gateway_outbound(capacity);
//   sender.try_send(message);                    // never waits: sent, full or closed
//   while (auto m = co_await queue.receive()) …  // nullopt once every sender is gone

#include <cstddef>
#include <memory>
#include <utility>

#include "common/async/awaitable.hpp"
#include "common/async/channel.hpp"
#include "gateway/protocol/gateway_message.hpp"

namespace wexo::server {

using GatewayOutboundQueue = async::Channel<protocol::AgentGatewayMessage>;

// A sending half. Copies share one sender count.
class GatewayOutbound {
 public:
  GatewayOutbound() = default;  // no queue: every send reports closed

  async::SendStatus try_send(protocol::AgentGatewayMessage message) const;
  // Waits for room; false when the queue closes first (the message is dropped).
  asio::awaitable<bool> send(protocol::AgentGatewayMessage message) const;

  bool is_closed() const;
  bool same_queue(const GatewayOutbound& other) const { return token_ == other.token_; }

 private:
  struct Token;
  friend std::pair<GatewayOutbound, GatewayOutboundQueue> make_gateway_outbound(std::size_t capacity);
  explicit GatewayOutbound(std::shared_ptr<Token> token) : token_(std::move(token)) {}
  std::shared_ptr<Token> token_;
};

// A new queue of `capacity` (at least 1): its first sending half and its receiving side.
std::pair<GatewayOutbound, GatewayOutboundQueue> make_gateway_outbound(std::size_t capacity);

}  // namespace wexo::server
