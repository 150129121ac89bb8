#pragma once
// The race and the stop of the launcher's runs with a terminal UI: the first of the interrupt, the
// terminal UI's return and the ends of the main tasks the run started decides; then the shutdown
// flag is set, the auxiliary tasks (forwarders, monitor client, bridge) are aborted, and the main
// tasks that have not ended are awaited, the Server task first.
//
//   InteractiveRace race{.interrupt = &interrupt, .ui = &ui, .server = &server_rx};
//   const LauncherExit exit = co_await race_interactive(race);
//   co_return co_await stop_interactive_run(race, exit, shutdown, {&bridge});

#include <optional>
#include <string>
#include <vector>

#include "cli/launcher/launcher_tasks.hpp"
#include "cli/launcher/terminal_ui.hpp"
#include "common/async/watch.hpp"
#include "gateway/relay/task_handle.hpp"

namespace wexo::cli {

enum class LauncherExit { Interrupted, TerminalUiEnded, ServerEnded, GatewayEnded };

// The terminal UI of one run as a branch of its race: its outcome once it returned.
struct TerminalUiBranch {
  TerminalUi ui;
  tui::DashboardUrl console_address;
  std::optional<MonitorEventQueue::Receiver> events;
  std::optional<GatewaySharedState> gateway;
  std::optional<Result<void, std::string>> outcome;
  ConsoleLinkSigner sign_in;  // empty when the Server runs elsewhere

  // Runs the UI (once) into `outcome`.
  asio::awaitable<void> run();
};

struct InteractiveRace {
  const InterruptListener* interrupt = nullptr;  // none: no interrupt wait beside the UI
  TerminalUiBranch* ui = nullptr;
  TaskEnd::Receiver* server = nullptr;  // the main tasks this run started
  TaskEnd::Receiver* gateway = nullptr;
  std::optional<TaskJoinOutcome> server_end;
  std::optional<TaskJoinOutcome> gateway_end;
};

// The first branch to complete; the others are cancelled.
asio::awaitable<LauncherExit> race_interactive(InteractiveRace& race);

// Sets the flag, aborts `auxiliary`, awaits the main tasks (except the one that ended), and gives
// the run's outcome: success after an interrupt or a quit, "Wexo TUI failed: <text>" after a failing
// UI, describe_task_exit("Wexo Server" / "Wexo Agent Gateway") after a main task's own end.
asio::awaitable<Result<void, std::string>> stop_interactive_run(
    InteractiveRace& race, LauncherExit exit, async::Watch<bool>& shutdown,
    const std::vector<const gateway::TaskHandle*>& auxiliary);

}  // namespace wexo::cli
