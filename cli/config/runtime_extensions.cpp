// Loading the runtime extensions of the [server] table.

#include "cli/config/derived_settings.hpp"
#include "server/runtime_extensions/manifest_file.hpp"

namespace wexo::cli {

Result<gateway::RuntimeExtension, std::string> load_configured_runtime_extension(
    const RuntimeExtensionConfig& entry, const std::filesystem::path& config_dir) {
  // A relative manifest path is taken from the configuration's folder, not from the working
  // directory: with config_dir /etc/wexo, the entry ext/a.toml is read as /etc/wexo/ext/a.toml.
  const std::filesystem::path manifest_path =
      entry.manifest.is_absolute() ? entry.manifest : config_dir / entry.manifest;
  WEXO_TRY(auto manifest, server::read_runtime_extension_manifest(manifest_path));
  WEXO_TRY(std::string credential, entry.resolve_credential(config_dir));
  return gateway::RuntimeExtension::from_config(std::move(manifest), entry.base_url, std::move(credential));
}

// All or nothing: the first entry that fails ends the loop with its error, and the extensions
// loaded before it are dropped. On success the result keeps the order of the entries, and no
// entries give an empty vector.
Result<std::vector<gateway::RuntimeExtension>, std::string> resolve_runtime_extensions(
    const std::vector<RuntimeExtensionConfig>& entries, const std::filesystem::path& config_path) {
  const std::filesystem::path folder = config_folder(config_path);
  std::vector<gateway::RuntimeExtension> extensions;
  extensions.reserve(entries.size());
  for (const RuntimeExtensionConfig& entry : entries) {
    WEXO_TRY(auto extension, load_configured_runtime_extension(entry, folder));
    extensions.push_back(std::move(extension));
  }
  return extensions;
}

}  // namespace wexo::cli
