#pragma once
// The program's command line: the parsed record, the parser and the fixed help and version texts.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wexo::cli {

// What the program is asked to do.
enum class CliCommand { Run, Status, Doctor, Help, Version };

// The parsed command line.
struct Cli {
  CliCommand command = CliCommand::Run;
  // Profile name from -p, --profile or --profile=: selects ~/.wexo/<name>.toml.
  std::optional<std::string> profile;
  // Each -c/--config/--config= argument exactly as written, in command-line order.
  std::vector<std::string> overrides;
  // --server-only: start the Server without the configured Agent Gateway.
  bool server_only = false;
  // False with --no-browser: the run never opens the Console in the browser.
  bool open_browser = true;

  bool operator==(const Cli&) const = default;
};

// Parses the process arguments, program name first (it is skipped). Stops at the first error and
// returns its message; nothing is printed. Arguments are compared as bytes, so one that is not valid
// UTF-8 simply matches no option.
Result<Cli, std::string> parse_args(std::span<const std::string> args);

// Accepts a profile name of one or more ASCII letters, digits, '_' or '-'; otherwise
// "invalid --profile value \"<name>\"; use a plain name such as cloud".
Result<std::string, std::string> validate_profile_name(std::string_view name);

// The usage text printed by -h/--help (27 lines, each ending with "\n").
std::string_view help_text();

// "wexo 0.1.12\n", printed by -V/--version.
std::string_view version_text();

// The program's version.
inline constexpr std::string_view kVersion = "0.1.12";

}  // namespace wexo::cli
