#include "cli/cli.hpp"

#include <fmt/format.h>

#include "common/text/debug_quote.hpp"

namespace wexo::cli {
namespace {

constexpr std::string_view kHelp =
    "wexo\n"
    "\n"
    "Run a Wexo Agent Endpoint Runtime.\n"
    "\n"
    "Usage:\n"
    "  wexo                   Start the configured Server, Agent Gateway, or both\n"
    "  wexo --status          Show configured runtime and Agent Gateway state\n"
    "  wexo --doctor          Diagnose local setup\n"
    "Configuration:\n"
    "  ~/.wexo/config.toml    Created with local Server and Agent Gateway defaults\n"
    "  ~/.wexo/providers.json Runtime provider registry loaded by the Agent Gateway\n"
    "  server.address         Local or remote Wexo Server origin\n"
    "  gateway.address        Local Agent Gateway origin\n"
    "  -p, --profile <name>   Use ~/.wexo/<name>.toml instead of the base config\n"
    "  -c, --config <key=value>\n"
    "                         Override a configuration value for this run. Use a\n"
    "                         dotted path such as server.address. Values are parsed\n"
    "                         as TOML, or used as strings when unquoted.\n"
    "\n"
    "Options:\n"
    "  --no-browser           Compatibility option. Interactive Start opens the\n"
    "                         Dashboard only when you press B; headless Start never\n"
    "                         opens it automatically.\n"
    "  --server-only          Start the Server without the configured Agent Gateway.\n"
    "                         SDKs use this option for an embedded local Server.\n"
    "  -h, --help             Show help\n"
    "  -V, --version          Show version\n";

constexpr std::string_view kVersionText = "wexo 0.1.12\n";

constexpr std::string_view kProfilePrefix = "--profile=";
constexpr std::string_view kConfigPrefix = "--config=";

bool is_profile_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The argument after index i when it can serve as an option's value (present, not an option).
const std::string* option_value(std::span<const std::string> args, std::size_t i) {
  if (i + 1 >= args.size() || args[i + 1].starts_with('-')) return nullptr;
  return &args[i + 1];
}

}  // namespace

Result<std::string, std::string> validate_profile_name(std::string_view name) {
  bool valid = !name.empty();
  for (char c : name) valid = valid && is_profile_char(c);
  if (!valid) {
    return unexpected(fmt::format("invalid --profile value {}; use a plain name such as cloud", debug_quote(name)));
  }
  return std::string(name);
}

Result<Cli, std::string> parse_args(std::span<const std::string> args) {
  Cli cli;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      cli.command = CliCommand::Help;
    } else if (arg == "-V" || arg == "--version") {
      cli.command = CliCommand::Version;
    } else if (arg == "--status") {
      cli.command = CliCommand::Status;
    } else if (arg == "--doctor") {
      cli.command = CliCommand::Doctor;
    } else if (arg == "-p" || arg == "--profile") {
      const std::string* name = option_value(args, i);
      if (name == nullptr) return unexpected(fmt::format("{} requires a profile name", arg));
      WEXO_TRY(cli.profile, validate_profile_name(*name));
      ++i;
    } else if (arg.starts_with(kProfilePrefix)) {
      WEXO_TRY(cli.profile, validate_profile_name(std::string_view(arg).substr(kProfilePrefix.size())));
    } else if (arg == "-c" || arg == "--config") {
      const std::string* value = option_value(args, i);
      if (value == nullptr) return unexpected(fmt::format("{} requires a key=value argument", arg));
      cli.overrides.push_back(*value);
      ++i;
    } else if (arg.starts_with(kConfigPrefix)) {
      cli.overrides.push_back(arg.substr(kConfigPrefix.size()));
    } else if (arg == "--no-browser") {
      cli.open_browser = false;
    } else if (arg == "--server-only") {
      cli.server_only = true;
    } else if (arg.starts_with('-')) {
      return unexpected(fmt::format("unknown option: {}", arg));
    } else {
      return unexpected(fmt::format("unexpected argument: {}. Run `wexo --help` for usage.", arg));
    }
  }
  return cli;
}

std::string_view help_text() { return kHelp; }

std::string_view version_text() { return kVersionText; }

}  // namespace wexo::cli
