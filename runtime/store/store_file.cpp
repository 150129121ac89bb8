#include "runtime/store/store_file.hpp"

#include "common/platform/file_write.hpp"
#include "runtime/store/store_values.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace wexo::runtime::store_detail {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFile = 0600;

RuntimeError file_failure(const fs::path& path, std::string_view what, int error) {
  return store_failure(fmt::format("{} could not be {}: {}", path.string(), what, std::strerror(error)));
}

// Narrows an open regular file of ours to 0600 when group or others have any access.
Result<void, RuntimeError> narrow(int fd, const fs::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unexpected(file_failure(path, "inspected", errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) == 0) return {};
  if (::fchmod(fd, kPrivateFile) != 0) return unexpected(file_failure(path, "made private", errno));
  return {};
}

// The -wal and -shm files exist only while (or after) the database was used.
Result<void, RuntimeError> narrow_companion(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return {};
    return unexpected(file_failure(path, "opened", errno));
  }
  auto narrowed = narrow(fd, path);
  ::close(fd);
  return narrowed;
}

}  // namespace

Result<void, RuntimeError> prepare_private_store_file(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    auto created = create_folders(parent, 0700);
    if (!created) return unexpected(store_failure(std::move(created).error()));
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFile);
  if (fd < 0) return unexpected(file_failure(path, "opened", errno));
  auto narrowed = narrow(fd, path);
  ::close(fd);
  WEXO_CHECK(narrowed);
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = path;
    companion += suffix;
    WEXO_CHECK(narrow_companion(companion));
  }
  return {};
}

}  // namespace wexo::runtime::store_detail
