#include "server/runtime_extensions/manifest_file.hpp"

#include <fmt/format.h>

#include "common/platform/env.hpp"

namespace wexo::server {

Result<control::RuntimeExtensionManifest, std::string> read_runtime_extension_manifest(
    const std::filesystem::path& path) {
  auto text = read_text_file(path.string());
  if (!text)
    return unexpected(fmt::format("runtime extension manifest {} could not be read: {}", path.string(), text.error()));
  auto manifest = control::parse_runtime_extension_manifest(*text);
  if (!manifest) {
    return unexpected(
        fmt::format("runtime extension manifest {} is invalid: {}", path.string(), manifest.error().text()));
  }
  return std::move(*manifest);
}

}  // namespace wexo::server
