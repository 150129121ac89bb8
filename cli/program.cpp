#include "cli/program.hpp"

#include <variant>

#include "cli/cli.hpp"
#include "cli/config/runtime_config.hpp"
#include "cli/launcher/logging.hpp"
#include "cli/launcher/server_only.hpp"
#include "common/async/io_runtime.hpp"
#include "gateway/server_address.hpp"

namespace wexo::cli {
namespace {

// A run whose configuration does not host the Server here: until the Agent Gateway and the monitor
// exist it reports which roles it would start: the Agent Gateway when gateway.address names this
// machine; --server-only needs the Server.
Result<void, std::string> describe_run(const Cli& cli, const LoadedConfig& loaded, std::ostream& out) {
  const RuntimeConfig& config = loaded.config;
  if (cli.server_only) return unexpected(std::string("--server-only requires a configured local Server"));
  std::string gateway_line = "not configured";
  if (config.gateway) {
    WEXO_CHECK(validate_gateway_address(config.gateway->address));
    WEXO_TRY(const auto where, gateway::parse_component_address(config.gateway->address));
    WEXO_TRY(const std::string connect, gateway::agent_gateway_connect_url(config.server->address));
    gateway_line = std::holds_alternative<SocketAddress>(where)
                       ? "in this process, connecting to " + connect
                       : "not started here (" + config.gateway->address + " is on another machine)";
  }
  out << "wexo " << kVersion << ": the Agent Gateway is not built yet.\n"
      << "Configuration: " << loaded.path.string();
  if (loaded.profile) out << " (profile " << *loaded.profile << ')';
  if (!cli.overrides.empty()) out << ", with -c/--config overrides for this run";
  out << "\nThis run would start:\n"
      << "  Server         not started here (remote), at " << config.server->address << '\n'
      << "  Agent Gateway  " << gateway_line << '\n';
  return {};
}

// The Server in this process, on the program's one multi-threaded runtime, until Ctrl-C (or
// SIGTERM) or its own end. The configured Agent Gateway does not start here yet.
Result<void, std::string> run_server(LoadedConfig loaded, std::ostream& out) {
  async::IoRuntime io;
  io.start();
  auto result = io.block_on(run_server_only(std::move(loaded), true, out));
  io.stop();
  io.join();
  return result;
}

Result<void, std::string> run_command(const Cli& cli, std::ostream& out) {
  if (cli.command == CliCommand::Run) init_logging(false);
  WEXO_TRY(LoadedConfig loaded, RuntimeConfig::load(cli.profile, cli.overrides));
  switch (cli.command) {
    case CliCommand::Status:
      return unexpected(std::string("--status is not built yet"));
    case CliCommand::Doctor:
      return unexpected(std::string("--doctor is not built yet"));
    default: {
      WEXO_TRY(const bool server_here, loaded.config.hosts_server());
      if (server_here) return run_server(std::move(loaded), out);
      return describe_run(cli, loaded, out);
    }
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
  auto ran = run_command(cli, out);
  if (!ran) {
    err << "wexo: " << ran.error() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace wexo::cli
