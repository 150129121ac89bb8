/*
 * Tells whether the standard streams are terminals and whether a person can be expected to answer
 * on them. The form without arguments collects the real streams and environment and hands them to
 * the overload that decides, which looks at its arguments alone.
 */
#include "common/platform/terminal.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

namespace wexo {
namespace {

bool stdin_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return ::isatty(STDIN_FILENO) == 1;
#endif
}

}  // namespace

bool stdout_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return ::isatty(STDOUT_FILENO) == 1;
#endif
}

std::optional<std::string> raw_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change of the environment may invalidate getenv's pointer.
  return std::string(value);
}

bool is_interactive_terminal() { return is_interactive_terminal(stdin_is_terminal(), stdout_is_terminal(), raw_env); }

bool is_interactive_terminal(bool stdin_tty, bool stdout_tty, const RawEnvLookup& env) {
  if (!stdin_tty || !stdout_tty) return false;
  if (env("CI")) return false;
  const std::optional<std::string> term = env("TERM");
  return !term || *term != "dumb";
}

}  // namespace wexo
