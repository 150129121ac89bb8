#pragma once
// The Agent Gateway command: the task in which the program runs its Agent Gateway, cycle after
// cycle, until the launcher's shutdown flag is set.
//
//   auto gateway = run_agent_gateway(std::move(settings), shutdown.subscribe(), GatewaySharedState::create());
//
// Each cycle reads the provider registry afresh, checks every configured provider, loads the
// stored session and runs the relay's reconnect loop against the Server, while it watches the
// registry file and the shutdown flag. A changed registry starts the next cycle at once; an error
// of the loop, or a cycle in which no configured provider is usable, waits 10 s first; the flag
// ends the task with success. Only configuration and storage problems end it with an error text.
//
// Console mode (no gateway event queue, the headless roles): a banner, the provider and session
// lines on standard output, the retry notices on standard error. Screen mode (the launcher gave
// the gateway event queue of a terminal UI): nothing is printed; the gateway reports through
// MonitorEvents on that queue (connection states, its agents and provider labels, the App's
// context, invocation activity, capture summaries) and logs its retry notices.

#include <chrono>
#include <string>

#include "cli/agent_gateway/shared_state.hpp"
#include "cli/config/derived_settings.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "common/result.hpp"

namespace wexo::cli {

inline constexpr std::chrono::seconds kGatewayRetryPause{10};

struct AgentGatewayOptions {
  // Times the retry pause, the registry watch and the relay's waits; the system clock when null.
  async::Clock* clock = nullptr;
};

// One task for the whole life of the gateway; see above. Console mode: "Wexo" starts standard
// output once; every cycle then prints the "Runtime:" line, the provider lines, "  Ready: <n>
// providers, <m> agents" and the session status; "Agent provider configuration changed;
// reconnecting." follows a registry change. Screen mode: Connection (waiting) once; every cycle
// Agents and ProviderLabels of what it announces and ProjectContext of the stored guest App (both
// texts empty without one); Connection (connected) at each authorization; Connection (Attention)
// with "No configured Agent Provider is reachable", "Agent provider configuration changed" or the
// redacted error of the relay when a cycle ends for that reason.
asio::awaitable<Result<void, std::string>> run_agent_gateway(GatewaySettings settings,
                                                             async::Watch<bool>::Receiver shutdown,
                                                             std::optional<MonitorEventQueue::Sender> events,
                                                             GatewaySharedState shared,
                                                             AgentGatewayOptions options = {});

// Console mode: "<message> Waiting 10s before retrying." on standard error; screen mode: a WARN of
// wexo::gateway "Agent Gateway will retry" with the redacted message and retry_seconds=10. Then the
// first of the 10 s and the shutdown flag's signal (launcher_shutdown_signal).
asio::awaitable<void> wait_before_retry(std::string message, async::Watch<bool>::Receiver shutdown, bool console,
                                        async::Clock& clock);

}  // namespace wexo::cli
