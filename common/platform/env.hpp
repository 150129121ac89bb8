#pragma once
// Settings read from the process environment.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo {

// The variable's value when it is set and valid UTF-8; none otherwise. Not trimmed.
std::optional<std::string> env_text(const std::string& name);

// Where settings look variables up: the value of a name, or none when it is unset. env_text is the
// process's own; tests and the Server's secrets folder supply others.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// A setting from the variable `name` (trimmed, when not blank), else from the file named by
// `name`_FILE (its content trimmed). Neither set (or both blank): none. The file unreadable:
// "<name>_FILE could not be read: <error>"; holding only white space: "<name>_FILE is empty".
Result<std::optional<std::string>, std::string> read_env_or_file(std::string_view name);
// The same with the variables taken from `lookup`.
Result<std::optional<std::string>, std::string> read_env_or_file(std::string_view name, const EnvLookup& lookup);

// Reads a whole file that must be UTF-8 text; the error is the system's text (or "stream did not
// contain valid UTF-8").
Result<std::string, std::string> read_text_file(const std::string& path);

}  // namespace wexo
