#pragma once
// Reading whole text files, telling a missing file apart from one that cannot be read.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace wexo {

// The file's content when it is UTF-8 text; none when nothing exists at the path (ENOENT). Any
// other failure is the system's error text, or "stream did not contain valid UTF-8".
Result<std::optional<std::string>, std::string> read_text_file_if_exists(const std::filesystem::path& path);

}  // namespace wexo
