#include "cli/program.hpp"

#include <variant>

#include "cli/cli.hpp"
#include "cli/config/runtime_config.hpp"
#include "gateway/server_address.hpp"

namespace wexo::cli {
namespace {

// Until the launcher exists, a run loads (or creates) the configuration and reports which roles
// it would start, deciding them as the launcher will: the Server when this process hosts it, the
// Agent Gateway when gateway.address names this machine; --server-only needs the Server and drops
// the gateway.
Result<void, std::string> describe_run(const Cli& cli, const LoadedConfig& loaded, std::ostream& out) {
  const RuntimeConfig& config = loaded.config;
  WEXO_TRY(const bool server_here, config.hosts_server());
  if (cli.server_only && !server_here) {
    return unexpected(std::string("--server-only requires a configured local Server"));
  }
  std::string gateway_line = "not configured";
  if (cli.server_only) {
    gateway_line = "not started (--server-only)";
  } else if (config.gateway) {
    WEXO_CHECK(validate_gateway_address(config.gateway->address));
    WEXO_TRY(const auto where, gateway::parse_component_address(config.gateway->address));
    WEXO_TRY(const std::string connect, gateway::agent_gateway_connect_url(config.server->address));
    gateway_line = std::holds_alternative<SocketAddress>(where)
                       ? "in this process, connecting to " + connect
                       : "not started here (" + config.gateway->address + " is on another machine)";
  }
  out << "wexo " << kVersion << ": the Server and the Agent Gateway are not built yet.\n"
      << "Configuration: " << loaded.path.string();
  if (loaded.profile) out << " (profile " << *loaded.profile << ')';
  if (!cli.overrides.empty()) out << ", with -c/--config overrides for this run";
  out << "\nThis run would start:\n"
      << "  Server         " << (server_here ? "in this process" : "not started here (remote)") << ", at "
      << config.server->address << '\n'
      << "  Agent Gateway  " << gateway_line << '\n';
  return {};
}

Result<void, std::string> run_command(const Cli& cli, std::ostream& out) {
  WEXO_TRY(const LoadedConfig loaded, RuntimeConfig::load(cli.profile, cli.overrides));
  switch (cli.command) {
    case CliCommand::Status:
      return unexpected(std::string("--status is not built yet"));
    case CliCommand::Doctor:
      return unexpected(std::string("--doctor is not built yet"));
    default:
      return describe_run(cli, loaded, out);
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
