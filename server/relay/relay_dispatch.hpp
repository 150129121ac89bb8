#pragma once
// The relay of one invocation to a gateway: open it in the registry, offer "agent.invoke" to the
// gateway's queue without waiting, then wait for the first of, in this order when several are
// ready: the answer, activity (gateways that report it), cancellation, the idle deadline. Activity
// moves the deadline. A withdrawal (cancellation, deadline, activity channel closed, or the
// coroutine being cancelled or dropped) removes the pending relay and queues "agent.cancel".

#include <chrono>
#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/uuid.hpp"
#include "gateway/protocol/invocation.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/invocation_events.hpp"
#include "server/relay/relay_registry.hpp"

namespace wexo::server {

struct RelayRequest {
  std::string gateway_id;
  Uuid request_id;                // the pending relay's key and the invoke frame's id
  protocol::InvokeParams params;  // channelId is filled in when the relay opens
  std::chrono::milliseconds idle_timeout{30000};
  // The caller had AgentGatewayMessage::validate() pass on the request with these params and
  // another channel id: its send checks the channel id alone.
  bool params_checked = false;
};

asio::awaitable<RelayResult> relay_invocation(RelayRegistry registry, RelayRequest request,
                                              runtime::InvocationCancellation cancellation,
                                              std::optional<runtime::InvocationObserver> observer, async::Clock& clock);

}  // namespace wexo::server
