#pragma once
// What a plain run of the program does: decides the roles this process plays, starts the Server
// task and the Agent Gateway task as the role needs, waits for the first reason to stop, stops
// both through one shutdown flag, and hands back one outcome.
//
//   WEXO_CO_TRY(co_await run_launcher(std::move(loaded), cli.open_browser, cli.server_only, std::cout));
//
#include <ostream>
#include <string>

#include "cli/config/runtime_config.hpp"
#include "cli/launcher/launcher_parts.hpp"
#include "common/async/awaitable.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// Whether the program has its terminal UI: on an interactive terminal the screen then takes the
// console and logging writes nothing there. The launcher itself runs interactively whenever
// LauncherParts carries a terminal UI and the terminal is interactive.
inline constexpr bool kTerminalUiBuilt = true;

// decide_launcher_role, then:
// - ServerOnly: run_server_only.
// - ServerAndGateway: server_settings, the Console address, gateway_settings; prepare_server (the
//   error's display text), prepare_local_app with the gateway's settings, the Server's certificate
//   pinned in them (none for plain HTTP); the Server task; "Wexo Console: <address>"; the Agent
//   Gateway task; then the first of an interrupt, the Server task's end and the gateway task's end.
// - GatewayOnly: gateway_settings; the Agent Gateway task; the first of an interrupt and its end.
// - RemoteMonitor: "<path> does not configure a Wexo Server" without server.address; else the
//   Console address of probe_server_status announced, then the interrupt awaited.
// With a terminal UI on an interactive terminal (parts.shows_terminal_ui) the ServerAndGateway,
// GatewayOnly and RemoteMonitor roles run their interactive variants (interactive_runs.hpp) and
// the Server-only run its own; the UI's return is one more end of the race ("Wexo TUI failed:
// <text>" for a failing UI, after the main tasks stopped).
// After the race the shutdown flag is set and the Server task, then the Agent Gateway task, is
// awaited (except the one that ended). An interrupt gives success whatever the tasks returned while
// stopping; a task that ended first gives describe_task_exit with "Wexo Server" or "Wexo Agent
// Gateway". The interrupt is listened for from before the Server is prepared.
asio::awaitable<Result<void, std::string>> run_launcher(LoadedConfig loaded, bool open_browser, bool server_only,
                                                        std::ostream& out, LauncherParts parts = {});

}  // namespace wexo::cli
