#pragma once
// Links from the terminal UI to the web Dashboard: the App's page, its logs filtered to the
// invocation (and observation) the user is looking at, or the Dashboard itself.
//
//   project_logs_link("https://d:8443/base/?q=1", "a b")  // "https://d:8443/project/a%20b/logs"
//   auto link = dashboard_link_for_selection(dashboard_url, model, session_view);   // the B key

#include <optional>
#include <string>
#include <string_view>

#include "cli/agent_gateway/shared_state.hpp"
#include "common/result.hpp"

namespace wexo::tui {

struct TuiModel;

// The logs page of the project on the Dashboard's origin: none when the Dashboard routes by
// fragment ("#/" or "#!/"), or its scheme is not "http" or "https" (lower case).
std::optional<std::string> project_logs_link(std::string_view dashboard_url, std::string_view project);
// The project's page: project_logs_link without "/logs".
std::optional<std::string> project_page_link(std::string_view dashboard_url, std::string_view project);

// The page for what the model's screen shows. With the gateway's session view (null when no Agent
// Gateway runs here): its error text, or its claim link while the App is still to be claimed.
// Else the project's logs (or the Dashboard URL) with "invocationId=" and, for a focused
// observation, "&observationId=" added before any fragment; without an invocation the project's
// page, or the Dashboard URL.
Result<std::string, std::string> dashboard_link_for_selection(std::string_view dashboard_url, const TuiModel& model,
                                                              const cli::SessionViewSlot* session_view);

}  // namespace wexo::tui
