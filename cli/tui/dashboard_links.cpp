/*
 * Builds Dashboard links from the configured URL, the project label and what is selected on
 * screen. For a selection, the gateway session's link comes first; failing that, the selected
 * trace's ids are added to the project's logs link, or to the plain URL when no project link can
 * be made. With nothing selected the project page takes the place of the logs.
 */
#include "cli/tui/dashboard_links.hpp"

#include <variant>

#include "cli/tui/model/tui_model.hpp"

namespace wexo::tui {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works byte by byte, so UTF-8 needs no decoding: "a/é" gives "a%2F%C3%A9". An encoded slash keeps
// a project name within one path segment.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and c >> 4 would index before
    // kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

struct Selection {
  Uuid invocation;
  std::optional<Uuid> observation;
};

std::optional<Selection> selected_trace(const TuiModel& model) {
  if (std::holds_alternative<screen::Agents>(model.screen)) {
    const AgentMonitor* agent = model.selected_agent_monitor();
    const InvocationMonitor* current = agent != nullptr ? agent->current_invocation() : nullptr;
    // An agent without a current invocation counts as no selection, which leads to the project
    // page.
    if (current == nullptr) return std::nullopt;
    return Selection{current->invocation_id, std::nullopt};
  }
  if (std::holds_alternative<screen::AgentDetail>(model.screen)) {
    if (!model.has_selected_invocation) return std::nullopt;
    return Selection{model.selected_invocation, std::nullopt};
  }
  if (const auto* inspector = std::get_if<screen::TraceInspector>(&model.screen)) {
    return Selection{inspector->invocation_id, inspector->focused_item.observation};
  }
  return std::nullopt;
}

}  // namespace

// Keeps only the scheme and host: with "host:8443/base?a=1#top" after the scheme and the project
// "my app", the link ends in "host:8443/project/my%20app/logs".
std::optional<std::string> project_logs_link(std::string_view dashboard_url, std::string_view project) {
  std::string_view url = dashboard_url;
  if (const auto hash = url.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = url.substr(hash + 1);
    // Such a fragment is a route within the page, so no project path is built from the URL; a
    // plain anchor is just cut off.
    if (fragment.starts_with("/") || fragment.starts_with("!/")) return std::nullopt;
    url = url.substr(0, hash);
  }
  // The query is cut after the fragment, because a '?' behind '#' belongs to the fragment.
  if (const auto query = url.find('?'); query != std::string_view::npos) url = url.substr(0, query);
  while (url.ends_with('/')) url.remove_suffix(1);
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // The offset skips "://", so the first slash found starts the path: for "https" the search
  // begins at 8.
  const auto path = url.find('/', scheme_end + 3);
  const std::string_view origin = path == std::string_view::npos ? url : url.substr(0, path);
  return std::string(origin) + "/project/" + percent_encode(project) + "/logs";
}

std::optional<std::string> project_page_link(std::string_view dashboard_url, std::string_view project) {
  auto link = project_logs_link(dashboard_url, project);
  // A link from project_logs_link ends in "/logs", so the cut stays in bounds.
  if (link) link->resize(link->size() - std::string_view("/logs").size());
  return link;
}

Result<std::string, std::string> dashboard_link_for_selection(std::string_view dashboard_url, const TuiModel& model,
                                                              const cli::SessionViewSlot* session_view) {
  if (session_view != nullptr) {
    // An error is returned rather than hidden behind a fallback, and a claim link is returned as
    // it is, without the selection's ids.
    auto claim = cli::gateway_session_view(*session_view, dashboard_url);
    if (!claim) return unexpected(std::move(claim).error());
    if (*claim) return std::move(**claim);
  }

  const auto or_dashboard = [&](std::optional<std::string> link) {
    return link ? std::move(*link) : std::string(dashboard_url);
  };
  const auto selection = selected_trace(model);
  if (!selection) {
    return or_dashboard(model.project_label ? project_page_link(dashboard_url, *model.project_label) : std::nullopt);
  }

  std::string base =
      or_dashboard(model.project_label ? project_logs_link(dashboard_url, *model.project_label) : std::nullopt);
  std::optional<std::string> fragment;
  // The fragment is set aside and put back last, since parameters after '#' would not belong to
  // the query. Only the plain Dashboard URL can bring one; project links have none.
  if (const auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash + 1);
    base.resize(hash);
  }
  // A base without a query takes "?", one with "?a=1" takes "&", and one already ending in either
  // takes nothing.
  std::string_view separator = "?";
  if (base.ends_with('&') || base.ends_with('?')) {
    separator = "";
  } else if (base.find('?') != std::string::npos) {
    separator = "&";
  }
  std::string link = base;
  link.append(separator).append("invocationId=").append(selection->invocation.to_string());
  if (selection->observation) link.append("&observationId=").append(selection->observation->to_string());
  if (fragment) link.append("#").append(*fragment);
  return link;
}

}  // namespace wexo::tui
