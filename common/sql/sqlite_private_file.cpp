#include "common/sql/sqlite_private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace wexo::sql {

namespace {

SqlError failure(const std::string& path, int error) {
  return SqlError::make(ErrorKind::connect, fmt::format("{} ({})", std::strerror(error), path));
}

// Drops the group and other bits of the regular file open as `fd`.
Result<void, SqlError> tighten(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unexpected(failure(path, errno));
  if (!S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) return {};
  if (::fchmod(fd, info.st_mode & 07700) != 0) return unexpected(failure(path, errno));
  return {};
}

// Opens `path` (without following a link when `follow` is false), tightens it and closes it; a
// missing file is left missing unless `create` is set.
Result<void, SqlError> tighten_file(const std::string& path, bool create, bool follow) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (create) flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (!follow) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || (!follow && error == ELOOP)) return {};
    return unexpected(failure(path, error));
  }
  auto tightened = tighten(fd, path);
  ::close(fd);
  return tightened;
}

}  // namespace

Result<void, SqlError> make_sqlite_file_private(const std::string& path, bool create) {
  WEXO_CHECK(tighten_file(path, create, true));
  static constexpr std::array<std::string_view, 3> kSideFiles = {"-wal", "-shm", "-journal"};
  for (const std::string_view suffix : kSideFiles) {
    WEXO_CHECK(tighten_file(path + std::string(suffix), false, false));
  }
  return {};
}

}  // namespace wexo::sql
