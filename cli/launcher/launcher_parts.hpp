#pragma once
// What a launcher run takes from outside besides the configuration: the interrupt facility, the
// Agent Gateway task's body, the terminal test, the terminal UI, the Server's preparation, the
// browser opener and where the Console opener reports. The program uses the defaults; tests put in
// their own.

#include <functional>
#include <ostream>

#include <boost/asio/any_io_executor.hpp>

#include "cli/launcher/agent_gateway_task.hpp"
#include "cli/launcher/console.hpp"
#include "cli/launcher/interrupt.hpp"
#include "cli/launcher/terminal_ui.hpp"
#include "common/platform/open_url.hpp"
#include "common/platform/terminal.hpp"
#include "server/state/prepare_server.hpp"

namespace wexo::cli {

struct LauncherParts {
  InterruptFacility interrupts = system_interrupts();
  AgentGatewayRunner agent_gateway = agent_gateway_command();
  std::function<bool()> interactive = [] { return is_interactive_terminal(); };
  // Shown on an interactive terminal; none makes every run headless, also on a terminal.
  TerminalUi terminal_ui = program_terminal_ui();
  std::function<asio::awaitable<Result<server::AppState, server::ApiError>>(server::ServerConfig)> prepare_server =
      [](server::ServerConfig config) { return server::prepare_server(std::move(config)); };
  UrlOpener opener = open_url_in_system_browser;
  std::ostream* err = nullptr;  // standard error when null

  // Whether this run shows the terminal UI: an interactive terminal, and a terminal UI to show.
  bool shows_terminal_ui() const { return terminal_ui && interactive(); }

  // The Console opener of announce_console_url, on `executor`.
  ConsoleBrowser console_browser(const boost::asio::any_io_executor& executor) const {
    return ConsoleBrowser{executor, interactive, opener, err};
  }
};

}  // namespace wexo::cli
