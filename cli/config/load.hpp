#pragma once
// Loading the configuration of a run from a given configuration folder (RuntimeConfig::load uses
// ~/.wexo and the system resolver).

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "cli/config/runtime_config.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"

namespace wexo::cli {

// The base configuration file's name in the configuration folder.
inline constexpr std::string_view kBaseConfigFileName = "config.toml";

// RuntimeConfig::load with the configuration folder `home` (the ~/.wexo folder itself). `profile`
// must already have passed validate_profile_name.
//  - With a profile: <home>/<profile>.toml must exist ("Wexo configuration profile <path> was not
//    found"; other read failures "Wexo configuration profile <path> could not be read: <reason>").
//  - Without: <home>/config.toml; when missing, the default configuration is saved there (and not
//    validated); other read failures "Wexo runtime configuration <path> could not be read: <reason>".
//  - Only a regular file (links followed) of at most kMaxSettingsFileBytes is read; anything else
//    fails at once with the read-failure message, nothing written. A config.toml that is a link to
//    nothing fails with "Wexo runtime configuration <path> is a symbolic link to <target>, which
//    does not exist" instead of being replaced by the default file.
//  - A file is parsed with parse_runtime_config; an upgraded legacy file is saved back at once: the
//    earlier text goes byte for byte to <file>.v1-backup (or -2, -3, ... when taken) beside the file
//    the path leads to, its name is printed on standard error, and the upgraded text replaces that
//    file, so a linked configuration keeps its link.
//  - The overrides apply to this run only (apply_config_overrides); the file is not written again.
//  - With a [gateway] table, ensure_providers_registry(home).
Result<LoadedConfig, std::string> load_runtime_config(const std::filesystem::path& home,
                                                      const std::optional<std::string>& profile,
                                                      std::span<const std::string> overrides,
                                                      const HostResolver& resolver = resolve_host);

}  // namespace wexo::cli
