#pragma once
// The run in which this process hosts the Server and no Agent Gateway: the Server task, headless
// or with the terminal UI, until an interrupt, the UI's return or the Server's own end.

#include <ostream>
#include <string>

#include "cli/config/runtime_config.hpp"
#include "cli/launcher/launcher_parts.hpp"
#include "common/async/awaitable.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// In order: server_settings (its text is the result; nothing started), the Console address and the
// shutdown flag; prepare_server (the error's display text); prepare_local_app; the Server task
// (serve_server on the listen address until launcher_shutdown_signal); "Wexo Console: <address>"
// on `out` (announce_console_url, which may open the browser when `open_browser` is set and the
// terminal is interactive); then the first of an interrupt and the Server task's end. The flag is
// set; after an interrupt the Server task is awaited and the run succeeds whatever it returned; a
// Server task that ended first gives describe_task_exit("Wexo Server", ...). The interrupt is
// listened for from the start, so one that arrives while the Server is being prepared is not lost.
//
// With a terminal UI on an interactive terminal: the screen queue starts with Connection (waiting)
// and ResidentModelCount 0; after prepare_server and prepare_local_app the readiness reporter
// (report_server_ready, not awaited), the monitor bridge on a MonitorHub subscription and the
// Server task start, and the UI gets the Console address and the queue; the first of an
// interrupt, the UI's return and the Server task's end decides, the bridge is aborted.
asio::awaitable<Result<void, std::string>> run_server_only(LoadedConfig loaded, bool open_browser, std::ostream& out,
                                                           LauncherParts parts = {});

}  // namespace wexo::cli
