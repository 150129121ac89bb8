#pragma once
// -c/--config overrides: "dotted.key=value" texts set values in the configuration's value tree for
// one run; the configuration is then read back from the tree and validated again.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/config/runtime_config.hpp"
#include "common/json/value.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// One override text taken apart.
struct ConfigOverride {
  std::vector<std::string> path;  // the key's segments, exactly as written between the dots
  Json value;
};

// Splits at the first '='. The key is trimmed and split at every '.'; each segment is kept as
// written. The value (trimmed) is read as the TOML value of "value = <text>" when that parses to a
// string, number, boolean, array or table (a float that is not finite does not count); otherwise it
// is the text without its leading and trailing ' and " characters, so a=b and a='b' give the same
// string. Errors: "configuration override must use key=value" (no '='), "configuration override must
// use a non-empty dotted path" (empty key, or an empty or blank segment), "configuration override
// must be UTF-8 text".
Result<ConfigOverride, std::string> parse_config_override(std::string_view text);

// Sets `value` at `path` in `tree`: each step that is not an object becomes an empty object (dropping
// what it held), missing entries are created, and the last one is replaced. An empty path fails with
// "configuration override path must not be empty".
Result<void, std::string> set_override_value(Json& tree, std::span<const std::string> path, Json value);

// Applies the override texts in order to `config` (read from `config_path`) and returns the rebuilt,
// validated configuration with the App id of `config`. Errors: those of parse_config_override,
// "Wexo runtime configuration could not be encoded: <reason>", "Wexo runtime configuration is invalid
// after applying -c/--config: <reading error>", "<validation error> after applying -c/--config".
Result<RuntimeConfig, std::string> apply_config_overrides(const std::filesystem::path& config_path,
                                                          const RuntimeConfig& config,
                                                          std::span<const std::string> overrides,
                                                          const HostResolver& resolver = resolve_host);

}  // namespace wexo::cli
