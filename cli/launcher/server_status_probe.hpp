#pragma once
// The Console address of a Server that does not run in this process: the Dashboard address its
// status route reports, else the configured Server address.

#include <optional>
#include <string>

#include "cli/config/runtime_config.hpp"
#include "cli/tui/dashboard_url.hpp"
#include "common/async/awaitable.hpp"
#include "gateway/relay/task_handle.hpp"

namespace wexo::cli {

// None without a [server] table. Else GET <server.address>/v1/status (joined with join_server_url)
// through the gateway's HTTPS-capable control client without a pinned certificate; a 2xx answer
// whose JSON object holds a "dashboardUrl" that validate_dashboard_url accepts yields that address
// (as validated). Every other case (the URL cannot be formed, the request fails, another status, a
// body that is no JSON object, a missing or invalid address) yields server.address unchanged.
// Nothing is logged and nothing fails.
asio::awaitable<std::optional<std::string>> probe_server_status(const LoadedConfig& loaded);

// The terminal UI's Console address while probe_server_status asks the Server in `probe`, a task
// of its own, so that the screen is drawn meanwhile; the header reads "waiting for <server.address>"
// until the answer. Known at once (none) without a [server] table.
tui::DashboardUrl probe_server_status_in_background(const asio::any_io_executor& executor, const LoadedConfig& loaded,
                                                    std::optional<gateway::TaskHandle>& probe);

}  // namespace wexo::cli
