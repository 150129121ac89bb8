#include "gateway/providers_registry.hpp"

#include <sys/stat.h>

#include "common/platform/file_write.hpp"

namespace wexo::gateway {

Result<std::filesystem::path, std::string> ensure_providers_registry(const std::filesystem::path& home) {
  std::filesystem::path path = home / kProvidersRegistryFileName;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    WEXO_CHECK(write_file_with_parents(path, kEmptyProvidersRegistry, FileWriteMode::secret));
  }
  return path;
}

}  // namespace wexo::gateway
