// Finding, creating, reading and saving the configuration file of a run.

#include "cli/config/load.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "cli/config/legacy_upgrade.hpp"
#include "cli/config/overrides.hpp"
#include "common/platform/file_read.hpp"
#include "common/platform/file_write.hpp"
#include "common/platform/home.hpp"
#include "gateway/providers_registry.hpp"

namespace wexo::cli {
namespace {

namespace fs = std::filesystem;

// The file a configuration path names: the path itself, or the end of its chain of links, so that
// an upgrade replaces the linked file and keeps the link.
Result<fs::path, std::string> file_behind_links(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
  fs::path target = fs::canonical(path, error);
  if (error) return unexpected(fmt::format("{} could not be resolved: {}", path.string(), error.message()));
  return target;
}

// A name beside `file` that nothing holds yet: <file>.v1-backup, else with -2, -3, ... after it.
fs::path free_backup_path(const fs::path& file) {
  const std::string base = file.string() + ".v1-backup";
  std::error_code error;
  fs::path candidate = base;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, error)); ++n) candidate = base + "-" + std::to_string(n);
  return candidate;
}

// Keeps the earlier file byte for byte beside it, then writes the upgraded configuration over it.
Result<void, std::string> save_upgraded(const RuntimeConfig& config, const fs::path& path, std::string_view old_text) {
  WEXO_TRY(const fs::path file, file_behind_links(path));
  const fs::path backup = free_backup_path(file);
  WEXO_CHECK(write_file_with_parents(backup, old_text, FileWriteMode::secret));
  fmt::print(stderr, "wexo: upgraded the configuration {}; the earlier file is kept as {}\n", path.string(),
             backup.string());
  return config.save(file);
}

// Parses a file's text and saves an upgraded legacy configuration back over it.
Result<RuntimeConfig, std::string> read_config_text(const fs::path& path, std::string_view text,
                                                    const HostResolver& resolver) {
  WEXO_TRY(ParsedRuntimeConfig parsed, parse_runtime_config(path, text, resolver));
  if (parsed.upgraded) WEXO_CHECK(save_upgraded(parsed.config, path, text));
  return std::move(parsed.config);
}

Result<RuntimeConfig, std::string> read_profile(const fs::path& path, const HostResolver& resolver) {
  auto text = read_regular_text_file_if_exists(path, kMaxSettingsFileBytes);
  if (!text) {
    return unexpected(fmt::format("Wexo configuration profile {} could not be read: {}", path.string(), text.error()));
  }
  if (!*text) return unexpected(fmt::format("Wexo configuration profile {} was not found", path.string()));
  return read_config_text(path, **text, resolver);
}

Result<RuntimeConfig, std::string> read_or_create_base(const fs::path& path, const HostResolver& resolver) {
  auto text = read_regular_text_file_if_exists(path, kMaxSettingsFileBytes);
  if (!text) {
    return unexpected(fmt::format("Wexo runtime configuration {} could not be read: {}", path.string(), text.error()));
  }
  if (*text) return read_config_text(path, **text, resolver);
  // A link whose target is gone is the user's file, misplaced: never replaced by a default one.
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    return unexpected(fmt::format("Wexo runtime configuration {} is a symbolic link to {}, which does not exist",
                                  path.string(), fs::read_symlink(path, error).string()));
  }
  RuntimeConfig config = RuntimeConfig::default_config();
  WEXO_CHECK(config.save(path));
  return config;
}

}  // namespace

Result<LoadedConfig, std::string> load_runtime_config(const fs::path& home, const std::optional<std::string>& profile,
                                                      std::span<const std::string> overrides,
                                                      const HostResolver& resolver) {
  LoadedConfig loaded;
  loaded.profile = profile;
  if (profile) {
    loaded.path = home / (*profile + ".toml");
    WEXO_TRY(loaded.config, read_profile(loaded.path, resolver));
  } else {
    loaded.path = home / kBaseConfigFileName;
    WEXO_TRY(loaded.config, read_or_create_base(loaded.path, resolver));
  }
  if (!overrides.empty()) {
    WEXO_TRY(loaded.config, apply_config_overrides(loaded.path, loaded.config, overrides, resolver));
  }
  if (loaded.config.gateway) WEXO_CHECK(gateway::ensure_providers_registry(home));
  return loaded;
}

Result<LoadedConfig, std::string> RuntimeConfig::load(const std::optional<std::string>& profile,
                                                      std::span<const std::string> overrides) {
  WEXO_TRY(const fs::path home, wexo_home_dir());
  return load_runtime_config(home, profile, overrides);
}

Result<void, std::string> RuntimeConfig::save(const fs::path& path) const {
  auto text = render_runtime_config_toml(*this);
  if (!text) return unexpected("Wexo runtime configuration could not be encoded: " + text.error());
  return write_file_with_parents(path, *text, FileWriteMode::secret);
}

}  // namespace wexo::cli
