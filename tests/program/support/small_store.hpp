#pragma once
// A small file system of the test's own (tmpfs, mounted by the test; the tests run as root) for the
// tests of a full disk under the built program: a filler file takes all of its room, or all but a
// given amount, and is removed to give the room back.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace wexo::testing {

class SmallStore {
 public:
  SmallStore() = default;
  SmallStore(const SmallStore&) = delete;
  SmallStore& operator=(const SmallStore&) = delete;
  ~SmallStore() { unmount(); }

  // Mounts a tmpfs of `megabytes` on `folder` (created when missing). The reason when the mount is
  // refused (not root, no mount namespace of its own), else empty.
  std::string mount_on(const std::filesystem::path& folder, int megabytes) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::strerror(errno);
    folder_ = folder;
    return {};
  }
  void unmount() {
    remove_filler();
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    folder_.clear();
  }

  // Writes the filler until the file system is full, then gives back `room` bytes of it.
  void fill_leaving(std::size_t room) {
    remove_filler();
    filler_ = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> block(1 << 16, 'f');
    off_t size = 0;
    for (;;) {
      const ssize_t wrote = ::write(filler_, block.data(), block.size());
      if (wrote <= 0) break;
      size += wrote;
    }
    const off_t kept = size > static_cast<off_t>(room) ? size - static_cast<off_t>(room) : 0;
    if (::ftruncate(filler_, kept) != 0) return;
  }
  void remove_filler() {
    if (filler_ < 0) return;
    ::close(filler_);
    filler_ = -1;
    std::filesystem::remove(folder_ / "filler");
  }

 private:
  std::filesystem::path folder_;
  int filler_ = -1;
};

}  // namespace wexo::testing
