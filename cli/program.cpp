#include "cli/program.hpp"

#include "cli/cli.hpp"
#include "cli/config/runtime_config.hpp"
#include "gateway/server_address.hpp"

namespace wexo::cli {
namespace {

// Until configuration loading exists, a plain run reports what the default configuration would
// start, so the output is true.
int describe_default_run(const Cli& cli, std::ostream& out, std::ostream& err) {
  const RuntimeConfig config = RuntimeConfig::default_config();
  auto hosts = config.hosts_server();
  if (!hosts) {
    err << "wexo: " << hosts.error() << '\n';
    return 1;
  }
  auto connect = gateway::agent_gateway_connect_url(config.gateway->address);
  if (!connect) {
    err << "wexo: gateway.address is invalid: " << connect.error() << '\n';
    return 1;
  }
  out << "wexo " << kVersion << ": configuration loading, the Server and the Agent Gateway are not built yet.\n"
      << "The default configuration (server.address and gateway.address "
      << config.server->address << ") would run:\n";
  out << "  Server         " << (*hosts ? "in this process" : "remote, not started here") << ", at "
      << config.server->address << '\n';
  if (cli.server_only) {
    out << "  Agent Gateway  not started (--server-only)\n";
  } else {
    out << "  Agent Gateway  in this process, connecting to " << *connect << '\n';
  }
  if (cli.profile || !cli.overrides.empty()) {
    out << "The profile and -c/--config overrides given are not applied yet.\n";
  }
  return 0;
}

}  // namespace

int run_program(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  auto parsed = parse_args(args);
  if (!parsed) {
    err << "wexo: " << parsed.error() << '\n';
    return 1;
  }
  const Cli& cli = *parsed;
  switch (cli.command) {
    case CliCommand::Help:
      out << help_text();
      return 0;
    case CliCommand::Version:
      out << version_text();
      return 0;
    case CliCommand::Status:
      err << "wexo: --status is not built yet\n";
      return 1;
    case CliCommand::Doctor:
      err << "wexo: --doctor is not built yet\n";
      return 1;
    case CliCommand::Run:
      return describe_default_run(cli, out, err);
  }
  return 1;
}

}  // namespace wexo::cli
