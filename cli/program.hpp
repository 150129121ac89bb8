#pragma once
// The program's main body, separate from main() so tests can run it with their own streams.

#include <ostream>
#include <span>
#include <string>

namespace wexo::cli {

// Parses the arguments (program name first) and carries out the command: help and version print
// their texts; a run, --status and --doctor first load the configuration (RuntimeConfig::load, which
// creates ~/.wexo/config.toml when missing). A run then reports which roles it would start. Any
// error is printed as "wexo: <message>" on `err` and gives exit status 1. Returns the exit status.
int run_program(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace wexo::cli
