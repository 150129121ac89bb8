#include "cli/program.hpp"

#include <chrono>
#include <cstddef>

#include "cli/cli.hpp"
#include "cli/config/runtime_config.hpp"
#include "cli/launcher/launcher.hpp"
#include "cli/launcher/logging.hpp"
#include "cli/reports/runtime_reports.hpp"
#include "cli/tui/toolkit/terminal_type.hpp"
#include "common/async/io_runtime.hpp"
#include "common/platform/free_memory.hpp"
#include "common/platform/terminal.hpp"

namespace wexo::cli {
namespace {

// How often the allocator's free memory is looked at, and how much of it is kept before it is handed
// back: a steady load's churn stays below it, so it is not faulted in again at every look.
constexpr std::chrono::seconds kFreeMemoryPeriod{10};
constexpr std::size_t kFreeMemoryThreshold = 16 * 1024 * 1024;

// The launcher or a report, on the program's io runtime, until it ends: an io_context per io
// thread, the first one running the launcher and whatever it starts; the Server's connections are
// spread over all of them.
Result<void, std::string> run_loaded(const Cli& cli, LoadedConfig loaded, bool interactive, std::ostream& out,
                                     std::ostream& err) {
  async::IoRuntime io(async::IoRuntime::default_threads_per_context(), async::IoModel::context_per_thread);
  io.start();
  Result<void, std::string> result;
  switch (cli.command) {
    case CliCommand::Status: result = io.block_on(print_runtime_status(loaded)); break;
    case CliCommand::Doctor: result = io.block_on(print_runtime_doctor(loaded)); break;
    default: {
      // The Server's spikes (large bodies, pages of large traces) go back to the system within
      // kFreeMemoryPeriod once over, instead of staying resident until the process ends.
      const FreeMemoryReturner returner(kFreeMemoryPeriod, kFreeMemoryThreshold);
      LauncherParts parts;
      parts.err = &err;
      parts.interactive = [interactive] { return interactive; };
      result = io.block_on(run_launcher(std::move(loaded), cli.open_browser, cli.server_only, out, std::move(parts)));
      break;
    }
  }
  io.stop();
  io.join();
  return result;
}

Result<void, std::string> run_command(const Cli& cli, bool interactive, std::ostream& out, std::ostream& err) {
  switch (cli.command) {
    case CliCommand::Help: out << help_text(); return {};
    case CliCommand::Version: out << version_text(); return {};
    default: {
      WEXO_TRY(LoadedConfig loaded, RuntimeConfig::load(cli.profile, cli.overrides));
      return run_loaded(cli, std::move(loaded), interactive, out, err);
    }
  }
}

// The one line a run on a terminal of an unknown type prints before it goes on headless.
std::string unknown_terminal_warning(const std::optional<std::string>& term) {
  return "terminal type \"" + term.value_or("") + "\" is unknown; running without the terminal UI";
}

}  // namespace

int run_program(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  auto parsed = parse_args(args);
  if (!parsed) {
    err << "wexo: " << parsed.error() << '\n';
    return 1;
  }
  const Cli& cli = *parsed;
  // Only a run looks at the terminal; logging starts before any configuration is read. A terminal
  // whose type the terminal library does not know cannot show the screen: the run goes on headless.
  bool interactive = cli.command == CliCommand::Run && is_interactive_terminal();
  if (interactive && kTerminalUiBuilt && !tui::toolkit::terminal_type_known()) {
    err << "wexo: " << unknown_terminal_warning(raw_env("TERM")) << '\n';
    interactive = false;
  }
  init_logging(interactive && kTerminalUiBuilt);
  auto ran = run_command(cli, interactive, out, err);
  if (!ran) {
    out.flush();
    err << "wexo: " << ran.error() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace wexo::cli
