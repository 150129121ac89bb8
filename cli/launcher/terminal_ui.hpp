#pragma once
// The terminal UI as the launcher runs it: one branch of the run's race, inside the launcher's own
// task. It gets the Console address (or none, or the wait for it), the receiving end of the screen event queue, when an
// Agent Gateway runs in this process the state that gateway shares with it (its capture corpus and
// route overrides, session view, Device Token and control client slots; none in the Server-only run
// and the remote monitor), and, when the Server runs in this process, the function that gives a
// Console link a fresh one-time sign-in token (empty otherwise). It returns success when the user
// quits, or the error text of a failing screen; the launcher adds "Wexo TUI failed: ".
//
//   parts.terminal_ui = [](tui::DashboardUrl console, MonitorEventQueue::Receiver events,
//                          std::optional<GatewaySharedState> gateway, ConsoleLinkSigner sign_in) {
//     return tui::run(...);
//   };
//
// Cancelling the awaitable (the launcher does when another branch ends the run first) must restore
// the terminal.

#include <functional>
#include <optional>
#include <string>

#include "cli/agent_gateway/shared_state.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "cli/tui/dashboard_url.hpp"
#include "common/async/awaitable.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// Gives a Console link a new one-time sign-in token in its fragment, and tells whether a link it
// gave is still unused; empty when the Server runs elsewhere.
struct ConsoleLinkSigner {
  std::function<std::string(const std::string& link)> sign;
  std::function<bool(const std::string& link)> unused;

  explicit operator bool() const { return static_cast<bool>(sign); }
  std::string operator()(const std::string& link) const { return sign(link); }
};

using TerminalUi = std::function<asio::awaitable<Result<void, std::string>>(
    tui::DashboardUrl console_address, MonitorEventQueue::Receiver events, std::optional<GatewaySharedState> gateway,
    ConsoleLinkSigner sign_in)>;

}  // namespace wexo::cli

namespace wexo::cli {

// The program's own terminal UI: tui::run with the Console address as the Dashboard URL, the
// gateway's optimization objects and session state when a gateway runs here, the sign-in that the
// Dashboard key adds to every link it opens, and the program's workers (the Console opener, device
// pairing through the gateway, the model comparison).
TerminalUi program_terminal_ui();

}  // namespace wexo::cli
