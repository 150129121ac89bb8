/*
 * Wraps run_agent_gateway in a function object that moves each argument on, so the launcher can
 * hold the gateway's body as a replaceable value.
 */
#include "cli/launcher/agent_gateway_task.hpp"

#include "cli/agent_gateway/agent_gateway_command.hpp"

namespace wexo::cli {

AgentGatewayRunner agent_gateway_command() {
  return [](GatewaySettings settings, async::Watch<bool>::Receiver shutdown,
            std::optional<MonitorEventQueue::Sender> events, GatewaySharedState shared) {
    return run_agent_gateway(std::move(settings), std::move(shutdown), std::move(events), std::move(shared));
  };
}

}  // namespace wexo::cli
