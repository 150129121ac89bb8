#pragma once
// The program's home folder, ~/.wexo.

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace wexo {

// HOME (or, when HOME is not set at all, USERPROFILE) joined with ".wexo". A set but empty value is
// used unchanged (giving the relative ".wexo"). Creates nothing. Neither variable set:
// "HOME is not set, so Wexo cannot locate ~/.wexo.".
Result<std::filesystem::path, std::string> wexo_home_dir();

}  // namespace wexo
