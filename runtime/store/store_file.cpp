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

// Closing any descriptor of a file drops every POSIX lock this process holds on it, SQLite's
// included: another process could then take the database for its own and rebuild the -shm index
// under the connections still open here. A file that may already be open is therefore only looked
// at through an O_PATH descriptor, whose close leaves the locks alone, and narrowed to 0600 through
// /proc when it is a regular file of ours that group or others can reach.
Result<void, RuntimeError> narrow_existing(const fs::path& path, bool follow, bool may_be_missing) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (may_be_missing && (errno == ENOENT || errno == ELOOP)) return {};
    return unexpected(file_failure(path, "opened", errno));
  }
  Result<void, RuntimeError> out;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    out = unexpected(file_failure(path, "inspected", errno));
  } else if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    const std::string through = fmt::format("/proc/self/fd/{}", fd);
    if (::chmod(through.c_str(), kPrivateFile) != 0) out = unexpected(file_failure(path, "made private", errno));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<void, RuntimeError> prepare_private_store_file(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    auto created = create_folders(parent, 0700);
    if (!created) return unexpected(store_failure(std::move(created).error()));
  }
  // A new file is created private; nothing can hold a lock on it yet.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFile);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno == EEXIST) {
    WEXO_CHECK(narrow_existing(path, true, false));
  } else {
    return unexpected(file_failure(path, "opened", errno));
  }
  // The -wal and -shm files exist only while (or after) the database was used.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = path;
    companion += suffix;
    WEXO_CHECK(narrow_existing(companion, false, true));
  }
  return {};
}

}  // namespace wexo::runtime::store_detail
