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
// This is the console mode (no terminal UI): a banner, the provider and session lines on standard
// output, the retry notices on standard error.

#include <chrono>
#include <string>

#include "cli/agent_gateway/shared_state.hpp"
#include "cli/config/derived_settings.hpp"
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

// One task for the whole life of the gateway; see above. "Wexo" starts standard output once; every
// cycle then prints the "Runtime:" line, the provider lines, "  Ready: <n> providers, <m> agents"
// and the session status; "Agent provider configuration changed; reconnecting." follows a registry
// change.
asio::awaitable<Result<void, std::string>> run_agent_gateway(GatewaySettings settings,
                                                             async::Watch<bool>::Receiver shutdown,
                                                             GatewaySharedState shared,
                                                             AgentGatewayOptions options = {});

// "<message> Waiting 10s before retrying." on standard error (console mode), then the first of the
// 10 s and the shutdown flag's signal (launcher_shutdown_signal).
asio::awaitable<void> wait_before_retry(std::string message, async::Watch<bool>::Receiver shutdown,
                                        bool console, async::Clock& clock);

}  // namespace wexo::cli
