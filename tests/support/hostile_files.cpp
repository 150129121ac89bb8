/*
 * Creates one file system entry per kind and throws when it cannot make the link, FIFO or folder.
 */
#include "tests/support/hostile_files.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <stdexcept>

namespace wexo::testing {

void make_hostile_file(const std::filesystem::path& path, HostileKind kind, std::size_t limit, char filler) {
  namespace fs = std::filesystem;
  switch (kind) {
    case HostileKind::zero_device_link: fs::create_symlink("/dev/zero", path); return;
    case HostileKind::fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      return;
    case HostileKind::folder: fs::create_directory(path); return;
    case HostileKind::over_limit:
      // The temporary stream creates an empty file and closes at the end of this statement;
      // resize_file needs an existing file, and with a limit of 4096 extends it to 4097.
      std::ofstream(path, std::ios::binary).flush();
      fs::resize_file(path, limit + 1);
      return;
    case HostileKind::at_limit: std::ofstream(path, std::ios::binary) << std::string(limit, filler); return;
  }
}

}  // namespace wexo::testing
