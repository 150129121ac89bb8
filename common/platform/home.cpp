/*
 * Builds the path from the environment afresh at each call, without checking that the folder
 * exists.
 */
#include "common/platform/home.hpp"

#include <cstdlib>

namespace wexo {

Result<std::filesystem::path, std::string> wexo_home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return unexpected(std::string("HOME is not set, so Wexo cannot locate ~/.wexo."));
  return std::filesystem::path(home) / ".wexo";
}

}  // namespace wexo
