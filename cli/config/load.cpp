// Finding, creating, reading and saving the configuration file of a run.

#include "cli/config/load.hpp"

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

// Parses a file's text and saves an upgraded legacy configuration back over it.
Result<RuntimeConfig, std::string> read_config_text(const fs::path& path, std::string_view text,
                                                    const HostResolver& resolver) {
  WEXO_TRY(ParsedRuntimeConfig parsed, parse_runtime_config(path, text, resolver));
  if (parsed.upgraded) WEXO_CHECK(parsed.config.save(path));
  return std::move(parsed.config);
}

Result<RuntimeConfig, std::string> read_profile(const fs::path& path, const HostResolver& resolver) {
  auto text = read_text_file_if_exists(path);
  if (!text) {
    return unexpected(fmt::format("Wexo configuration profile {} could not be read: {}", path.string(), text.error()));
  }
  if (!*text) return unexpected(fmt::format("Wexo configuration profile {} was not found", path.string()));
  return read_config_text(path, **text, resolver);
}

Result<RuntimeConfig, std::string> read_or_create_base(const fs::path& path, const HostResolver& resolver) {
  auto text = read_text_file_if_exists(path);
  if (!text) {
    return unexpected(fmt::format("Wexo runtime configuration {} could not be read: {}", path.string(), text.error()));
  }
  if (*text) return read_config_text(path, **text, resolver);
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
