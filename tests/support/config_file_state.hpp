#pragma once
// What a test needs to tell that a file was not touched: its bytes, its inode and its change time.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace wexo::cli::test {

struct FileState {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
  long long changed_ns = 0;

  bool operator==(const FileState&) const = default;
};

inline FileState file_state(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  return {true, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), info.st_ino,
          static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec};
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The file the program creates when there is none.
inline const std::string kDefaultConfigText =
    "[server]\n"
    "address = \"http://127.0.0.1:6790\"\n"
    "\n"
    "[gateway]\n"
    "address = \"http://127.0.0.1:6790\"\n";

}  // namespace wexo::cli::test
