#pragma once
// Reading TOML text into a generic value tree: tables become objects, arrays arrays, strings
// strings, integers numbers (non-negative as unsigned), floats numbers, booleans booleans, and
// dates and times their TOML text. The configuration records are then decoded from the tree, which
// is also what -c/--config overrides edit.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace wexo::cli {

// A syntax error is "TOML parse error at line L, column C: <reason>".
Result<nlohmann::json, std::string> parse_toml_document(std::string_view text);

}  // namespace wexo::cli
