// The Dashboard text that the header shows.
#include "cli/tui/dashboard_links.hpp"
#include "cli/tui/run_loop.hpp"

namespace wexo::tui {

std::optional<std::string> dashboard_label(const std::optional<std::string>& dashboard_url, const TuiModel& model,
                                           const GatewaySessionHandle* gateway_session,
                                           const DashboardLinkFunctions& links) {
  if (!dashboard_url) return std::nullopt;
  if (gateway_session != nullptr && gateway_session->session_view) {
    // The claim link itself is for the B key; an error here is not shown.
    const auto view = cli::gateway_session_view(*gateway_session->session_view, *dashboard_url);
    if (view && view.value()) return *dashboard_url;
  }
  if (model.project_label) {
    auto page = links.project_page_link ? links.project_page_link(*dashboard_url, *model.project_label)
                                        : project_page_link(*dashboard_url, *model.project_label);
    if (page) return page;
  }
  return *dashboard_url;
}

}  // namespace wexo::tui
