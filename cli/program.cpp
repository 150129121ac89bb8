#include "cli/program.hpp"

#include "cli/cli.hpp"
#include "cli/config/runtime_config.hpp"
#include "cli/launcher/logging.hpp"
#include "cli/launcher/launcher.hpp"
#include "common/async/io_runtime.hpp"

namespace wexo::cli {
namespace {

// The launcher on the program's one multi-threaded runtime, until it ends.
Result<void, std::string> run(const Cli& cli, LoadedConfig loaded, std::ostream& out, std::ostream& err) {
  async::IoRuntime io;
  io.start();
  LauncherParts parts;
  parts.err = &err;
  auto result = io.block_on(run_launcher(std::move(loaded), cli.open_browser, cli.server_only, out, std::move(parts)));
  io.stop();
  io.join();
  return result;
}

Result<void, std::string> run_command(const Cli& cli, std::ostream& out, std::ostream& err) {
  if (cli.command == CliCommand::Run) init_logging(false);
  WEXO_TRY(LoadedConfig loaded, RuntimeConfig::load(cli.profile, cli.overrides));
  switch (cli.command) {
    case CliCommand::Status:
      return unexpected(std::string("--status is not built yet"));
    case CliCommand::Doctor:
      return unexpected(std::string("--doctor is not built yet"));
    default:
      return run(cli, std::move(loaded), out, err);
  }
}

}  // namespace

int run_program(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  auto parsed = parse_args(args);
  if (!parsed) {
    err << "wexo: " << parsed.error() << '\n';
    return 1;
  }
  const Cli& cli = *parsed;
  if (cli.command == CliCommand::Help) {
    out << help_text();
    return 0;
  }
  if (cli.command == CliCommand::Version) {
    out << version_text();
    return 0;
  }
  auto ran = run_command(cli, out, err);
  if (!ran) {
    err << "wexo: " << ran.error() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace wexo::cli
