/*
 * Keeps a file open, exclusively locked and with its blocks already allocated for as long as a
 * ReservedFile object lives. Opening goes in a fixed order, descriptor, lock, allocation, and ends
 * with an error text at the first step that fails. Reads and writes then share that one descriptor
 * and pass explicit offsets, so neither depends on a file position.
 */
#include "common/platform/reserved_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform/errno_text.hpp"

namespace wexo {

namespace {

std::string reserve_failure(const std::string& what, int error) {
  return what + ": " + platform_detail::errno_text(error);
}

}  // namespace

Result<std::unique_ptr<ReservedFile>, std::string> ReservedFile::open(const std::filesystem::path& path,
                                                                      std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(reserve_failure("cannot open " + path.string(), errno));
  // LOCK_NB makes a held lock fail at once instead of waiting. Locking comes before the
  // allocation, so a file that someone else holds is not grown.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return unexpected(path.string() + " is held by another process");
    return unexpected(reserve_failure("cannot lock " + path.string(), error));
  }
  // posix_fallocate returns its error number instead of setting errno. It can lengthen the file
  // but keeps the content already there.
  const int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  if (reserved != 0) {
    ::close(fd);
    return unexpected(reserve_failure("cannot reserve room in " + path.string(), reserved));
  }
  return std::unique_ptr<ReservedFile>(new ReservedFile(path, fd, bytes));
}

ReservedFile::~ReservedFile() { ::close(fd_); }

std::string ReservedFile::read() const {
  std::string text(bytes_, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// Bytes after the new text keep their earlier content: "ab" written over "wxyz" leaves "abyz".
Result<void, std::string> ReservedFile::overwrite(std::string_view text) const {
  if (text.size() > bytes_)
    return unexpected(path_.string() + " has no room for " + std::to_string(text.size()) + " bytes");
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::pwrite(fd_, text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(reserve_failure("cannot write " + path_.string(), errno));
    if (n == 0) return unexpected("cannot write " + path_.string());
    written += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd_) != 0) return unexpected(reserve_failure("cannot flush " + path_.string(), errno));
  return {};
}

}  // namespace wexo
