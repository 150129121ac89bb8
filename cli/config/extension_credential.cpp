// The credential of a configured runtime extension.

#include <fmt/format.h>

#include "cli/config/runtime_config.hpp"
#include "common/platform/env.hpp"
#include "common/text/unicode.hpp"

namespace wexo::cli {

Result<std::string, std::string> RuntimeExtensionConfig::resolve_credential(
    const std::filesystem::path& config_dir) const {
  if (credential && credential_file) {
    return unexpected(std::string("runtime extension can set credential or credential_file, not both"));
  }
  if (credential) return *credential;
  if (!credential_file) {
    return unexpected(std::string("runtime extension must set credential or credential_file"));
  }
  const std::filesystem::path path = credential_file->is_absolute() ? *credential_file : config_dir / *credential_file;
  auto content = read_text_file(path.string());
  if (!content) {
    return unexpected(
        fmt::format("runtime extension credential_file {} could not be read: {}", path.string(), content.error()));
  }
  const std::string_view trimmed = trim_whitespace(*content);
  if (trimmed.empty()) {
    return unexpected(fmt::format("runtime extension credential_file {} is empty", path.string()));
  }
  return std::string(trimmed);
}

}  // namespace wexo::cli
