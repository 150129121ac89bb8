#pragma once
// Writing whole files together with their missing parent folders.
//
// The default and the secret modes never truncate the target: the bytes go to a new temp file beside
// it (named "." + file name + ".tmp-" + 16 random hex digits, opened with O_CREAT | O_EXCL |
// O_NOFOLLOW so nothing planted at that name is followed or reused), are fsynced, and the temp file is
// renamed over the target. A crash or a failure therefore leaves either the old file or the new one,
// never a torn or empty one; on failure the temp file is removed. A symbolic link at the target is
// replaced, not written through.
//
// Errors: "<folder> could not be created: <reason>", "<path> could not be opened: <reason>",
// "<path> could not be written: <reason>" ("failed to write whole buffer" when a write accepts no
// bytes), "<path> could not be replaced: <reason>"; <path> is always the target.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo {

enum class FileWriteMode {
  // Temp file and rename; a replaced regular file keeps its permission bits, a new file gets 0666
  // and new folders 0777, less the umask.
  replace,
  // Temp file and rename, for files that hold keys, tokens, passwords or other secrets: the new file
  // is 0600 and new folders 0700 (existing folders are left as they are).
  secret,
  // Creates or truncates the target and writes it where it is; nothing is fsynced. Only for files
  // whose half-written state harms nobody.
  in_place,
};

// Creates the parent folder with its missing ancestors, then writes `bytes` as the mode says.
Result<void, std::string> write_file_with_parents(const std::filesystem::path& path, std::string_view bytes,
                                                  FileWriteMode mode = FileWriteMode::replace);

// Creates `folder` and its missing ancestors; the new ones get `mode` less the umask (0700 for
// folders of secrets). Fails with "<folder> could not be created: <reason>".
Result<void, std::string> create_folders(const std::filesystem::path& folder, unsigned mode = 0777);

namespace detail {
// The replace and secret modes with a chosen temp path (must be beside the target); for tests.
Result<void, std::string> write_file_through_temp(const std::filesystem::path& path, const std::filesystem::path& temp,
                                                  std::string_view bytes, FileWriteMode mode);
}  // namespace detail

}  // namespace wexo
