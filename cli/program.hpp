#pragma once
// The program's main body, separate from main() so tests can run it with their own streams.

#include <ostream>
#include <span>
#include <string>

namespace wexo::cli {

// Parses the arguments (program name first), starts logging (a run on an interactive terminal is
// the only interactive command; on a terminal whose type has no terminfo entry it prints one
// warning line on `err` and runs headless), and carries out the command: help and version print their texts
// and read no configuration; a run, --status and --doctor first load it (RuntimeConfig::load, which
// creates ~/.wexo/config.toml when missing), then a run goes to run_launcher and the reports to
// print_runtime_status and print_runtime_doctor (their lines on standard output). Any error is
// printed as "wexo: <message>" on `err` and gives exit status 1. Returns the exit status.
int run_program(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace wexo::cli
