#pragma once
// Whether the program runs on a terminal: standard output alone (for terminal hyperlinks), or an
// interactive terminal a person types at (for the terminal UI).

#include <functional>
#include <optional>
#include <string>

namespace wexo {

bool stdout_is_terminal();

// Whether a variable is set, and its bytes (not checked for UTF-8: a variable is set whatever it
// holds).
using RawEnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> raw_env(const std::string& name);

// True only when standard input and standard output are both terminals, CI is not set (set to
// anything, even empty, counts) and TERM is unset or not exactly "dumb".
bool is_interactive_terminal();
// The same decision from its inputs.
bool is_interactive_terminal(bool stdin_tty, bool stdout_tty, const RawEnvLookup& env);

}  // namespace wexo
