#pragma once
// Reading whole text files, telling a missing file apart from one that cannot be read.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace wexo {

// The file's content when it is UTF-8 text; none when nothing exists at the path (ENOENT). Any
// other failure is the system's error text, or "stream did not contain valid UTF-8".
Result<std::optional<std::string>, std::string> read_text_file_if_exists(const std::filesystem::path& path);

// The size limit of the configuration, profile and providers files: far above any real file (they
// hold a few kilobytes), low enough that a runaway file cannot exhaust memory.
inline constexpr std::size_t kMaxSettingsFileBytes = 16 * 1024 * 1024;

// As read_text_file_if_exists, for files the user edits: only a regular file (after following
// symbolic links) of at most `max_bytes` is read. A FIFO, a device or a folder is refused at once
// ("not a regular file"; opening never waits for a FIFO's writer), and so is a larger file ("larger
// than <max_bytes> bytes"), without reading it.
Result<std::optional<std::string>, std::string> read_regular_text_file_if_exists(const std::filesystem::path& path,
                                                                                 std::size_t max_bytes);

}  // namespace wexo
