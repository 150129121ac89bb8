#pragma once
// The body of the launcher's Agent Gateway task, as the launcher sees it: it gets the gateway's
// settings, its receiving end of the shutdown flag, the sending end of the gateway event queue when
// a terminal UI runs (none in the headless roles) and the state it shares with the terminal UI,
// and runs until the flag is set (success) or it ends by itself.

#include <functional>
#include <string>

#include "cli/agent_gateway/shared_state.hpp"
#include "cli/config/derived_settings.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "common/async/awaitable.hpp"
#include "common/async/watch.hpp"
#include "common/result.hpp"

namespace wexo::cli {

using AgentGatewayRunner = std::function<asio::awaitable<Result<void, std::string>>(
    GatewaySettings settings, async::Watch<bool>::Receiver shutdown, std::optional<MonitorEventQueue::Sender> events,
    GatewaySharedState shared)>;

// The Agent Gateway command (run_agent_gateway) on the system clock.
AgentGatewayRunner agent_gateway_command();

}  // namespace wexo::cli
