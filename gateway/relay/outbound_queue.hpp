#pragma once
// The relay session's outbound queue: the only path from the invocation tasks to the WebSocket.
// Each item may carry a one-shot acknowledgement that the session's writer answers with true once
// the frame was written (false, or dropped unanswered, means not delivered).

#include "common/async/channel.hpp"
#include "common/async/oneshot.hpp"
#include "gateway/protocol/gateway_message.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace wexo::gateway {

inline constexpr std::size_t OUTBOUND_QUEUE_CAPACITY = 128;
// At most this many queued frames are written in one turn of the session loop, as one transmission.
inline constexpr std::size_t OUTBOUND_WRITE_BATCH = 32;

struct OutboundItem {
  std::optional<async::OneShot<bool>::Sender> acknowledgement;
  protocol::AgentGatewayMessage message;
};

using OutboundQueue = async::Channel<OutboundItem>;
using DeliveryAcknowledgement = async::OneShot<bool>::Receiver;

// The message with a fresh acknowledgement, and the receiving end of it.
std::pair<OutboundItem, DeliveryAcknowledgement> acknowledged_outbound_item(protocol::AgentGatewayMessage message);

}  // namespace wexo::gateway
