#include "cli/launcher/agent_gateway_task.hpp"

#include "cli/agent_gateway/agent_gateway_command.hpp"
#include "cli/launcher/interrupt.hpp"
#include "common/log/log.hpp"

namespace wexo::cli {

AgentGatewayRunner agent_gateway_command() {
  return [](GatewaySettings settings, async::Watch<bool>::Receiver shutdown, GatewaySharedState shared) {
    return run_agent_gateway(std::move(settings), std::move(shutdown), std::move(shared));
  };
}

asio::awaitable<Result<void, std::string>> pending_agent_gateway(GatewaySettings settings,
                                                                 async::Watch<bool>::Receiver shutdown,
                                                                 GatewaySharedState) {
  log::gateway().warn("the Agent Gateway is not part of this build yet; it does not connect to {}",
                      settings.server_address);
  co_await launcher_shutdown_signal(std::move(shutdown));
  co_return Result<void, std::string>();
}

}  // namespace wexo::cli
