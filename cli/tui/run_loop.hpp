#pragma once
// The terminal UI: one task that owns the terminal, the model and the receiving side of the monitor
// event queue. It wakes on terminal input (every 100 ms), monitor events, a 1 s tick and the reply
// of each running worker, checked always in that order; turns keys into model changes and actions,
// starts the workers, and draws one frame after every wake-up.
//
//   TuiServices services{.workers = workers, .editor = editor, .links = links};
//   auto ui = tui::run(console_url, std::move(receiver), optimization, gateway_session, std::move(services));
//   auto outcome = co_await std::move(ui);   // a named local: see the co_await rule for g++ 12
//   if (!outcome) ...   // "could not draw Wexo TUI: ..." or the terminal's own error text
//
// A Dashboard address still asked for does not hold up the first frame: the header says what it
// waits for until the answer comes. With a sign-in (the Server runs in this process) the first frame
// already shows a one-time sign-in link, until a browser spends it; B opens a fresh one, and shows
// it instead when no browser could be opened.
//
// It returns when the user quits (success) or the terminal fails. Every way out, also an abandoned
// wait for it, releases the terminal (restored), the queue's receiver and the worker replies;
// running workers are not cancelled, their messages are dropped.

#include <functional>
#include <optional>
#include <string>

#include "cli/monitor/capture_corpus.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "cli/tui/dashboard_url.hpp"
#include "cli/tui/model/tui_model.hpp"
#include "cli/tui/terminal_session.hpp"
#include "cli/tui/workers.hpp"
#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"

namespace wexo::async {
class Clock;
}

namespace wexo::tui {

// The trace export and the external editor, as the E key uses them. An empty function stands for
// the real one of trace_export.hpp or editor.hpp.
struct TraceEditorFunctions {
  // The export document of an invocation at `now`.
  std::function<Json(const InvocationMonitor& invocation, SteadyInstant now)> build_trace_export;
  // Writes the document to a new file named after the invocation: its path, or the error text.
  std::function<Result<std::string, std::string>(const Json& document, const Uuid& invocation_id)>
      write_trace_export_file;
  // The editor command from VISUAL, EDITOR or "vi".
  std::function<std::string()> resolve_editor_command;
  // Runs the editor on the file and blocks until it exits; its error text when it fails.
  std::function<Result<void, std::string>(const std::string& command, const std::string& path)> run_external_editor;
};

// The Dashboard links, as the B key and the header use them. An empty function stands for the
// real one of dashboard_links.hpp.
struct DashboardLinkFunctions {
  // The Dashboard page of what the screen shows, or the error text.
  std::function<Result<std::string, std::string>(const std::string& dashboard_url, const TuiModel& model,
                                                 const GatewaySessionHandle* gateway_session)>
      dashboard_link_for_selection;
  // The App's page on the Dashboard; none when the URL gives none.
  std::function<std::optional<std::string>(const std::string& dashboard_url, const std::string& project)>
      project_page_link;
  // The link the B key opens with a new one-time Console sign-in in it, asked for at each press;
  // empty (the Server runs elsewhere): the link is opened as it is.
  std::function<std::string(const std::string& link)> sign_in;
  // Whether a link sign_in gave is still unused; empty: it counts as unused.
  std::function<bool(const std::string& link)> sign_in_unused;
};

struct TuiServices {
  TuiWorkers workers;
  TraceEditorFunctions editor;
  DashboardLinkFunctions links;
};

// How the loop reaches its terminal, time and keys; the defaults are the real ones.
struct TuiRunOptions {
  // Takes the terminal; TerminalSession::enter() when empty.
  std::function<Result<TerminalSession, std::string>()> enter_terminal;
  // Timers and instants; the system clock when null.
  async::Clock* clock = nullptr;
  // One key press or repeat; TuiModel::handle_key when empty.
  std::function<TuiAction(TuiModel& model, const toolkit::KeyEvent& key, SteadyInstant now)> handle_key;
  // Called with the model after every frame drawn.
  std::function<void(const TuiModel& model)> after_draw;
};

asio::awaitable<Result<void, std::string>> run(DashboardUrl dashboard_url, cli::MonitorEventQueue::Receiver events,
                                               std::optional<cli::OptimizationHandle> optimization,
                                               std::optional<GatewaySessionHandle> gateway_session,
                                               TuiServices services, TuiRunOptions options = {});

// The Dashboard text of the header: the Dashboard URL while the gateway session offers a claim
// link, else the App's project page when the project is known and gives one, else the URL; none
// without a URL.
std::optional<std::string> dashboard_label(const std::optional<std::string>& dashboard_url, const TuiModel& model,
                                           const GatewaySessionHandle* gateway_session,
                                           const DashboardLinkFunctions& links);

}  // namespace wexo::tui
