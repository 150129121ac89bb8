#pragma once
// The launcher's runs with the terminal UI (an interactive terminal and a terminal UI to show):
// the Server and the Agent Gateway here, the Agent Gateway alone, or a Server elsewhere watched.
// The screen event queue feeds the UI; the Server's monitor events and the gateway's own event
// queue are forwarded into it; the UI runs inside the launcher's task as one branch of its race.

#include <optional>
#include <string>

#include "cli/config/runtime_config.hpp"
#include "cli/launcher/launcher_parts.hpp"
#include "common/async/awaitable.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// server_settings, the Console address, gateway_settings; the shutdown flag and the screen queue;
// prepare_server, prepare_local_app, the Server's certificate pinned; the Server monitor forwarder
// on a MonitorHub subscription; the gateway event queue and its forwarder; the Server task; the
// Agent Gateway task with the gateway queue; the terminal UI with the Console address and the
// gateway's shared state. Then the race of the interrupt, the UI and both main tasks.
asio::awaitable<Result<void, std::string>> run_server_and_gateway_interactive(LoadedConfig loaded, LauncherParts parts);

// gateway_settings; the monitor credential
// (read_monitor_key_env's key, else the gateway's stored session); the queues, the gateway event
// forwarder, the monitor client, the Agent Gateway task, probe_server_status of the Server it names
// in the background and the UI, which waits for nothing of it; the race of the interrupt, the UI and
// the gateway task.
asio::awaitable<Result<void, std::string>> run_gateway_only_interactive(LoadedConfig loaded, LauncherParts parts);

// remote_monitor_key (its error ends the run before the UI starts); the monitor client on
// the configured Server address; probe_server_status in the background; the UI alone, then the
// monitor client and the probe aborted: success or "Wexo TUI failed: ".
asio::awaitable<Result<void, std::string>> run_remote_monitor_interactive(LoadedConfig loaded, LauncherParts parts);

}  // namespace wexo::cli
