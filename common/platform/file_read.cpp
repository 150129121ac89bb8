/*
 * Reads a whole file into memory through a descriptor that closes itself, and hands the bytes on
 * once they prove to be valid UTF-8. Both readers share read_to_end and checked_text and differ in
 * what they check before reading.
 */
#include "common/platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/platform/errno_text.hpp"

#include "common/text/unicode.hpp"

namespace wexo {
namespace {

using platform_detail::errno_text;

// Owns one descriptor and closes it on every way out of a function. Copying is deleted because two
// owners would close the same number twice. The -1 of a failed open may be held and is not closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Appends what `fd` holds up to its end, or until more than `max_bytes` are in `content`.
Result<void, std::string> read_to_end(int fd, std::string& content, std::size_t max_bytes) {
  char buffer[16384];
  while (content.size() <= max_bytes) {
    // Leaves space for one byte past the limit, so the caller can tell a file of exactly max_bytes
    // from a longer one. With a limit of 10 and 8 bytes held, room is 3, and the loop ends at 11
    // bytes.
    const std::size_t room = max_bytes + 1 - content.size();
    const ssize_t n = ::read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::optional<std::string>, std::string> checked_text(std::string content) {
  if (!is_valid_utf8(content)) return unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(content));
}

}  // namespace

Result<std::optional<std::string>, std::string> read_text_file_if_exists(const std::filesystem::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return unexpected(errno_text(errno));
  }
  std::string content;
  // The largest size_t less one, in effect no limit. The largest itself would make max_bytes + 1
  // wrap to 0 in read_to_end, and a read of 0 bytes looks like the end of the file.
  WEXO_CHECK(read_to_end(fd.get(), content, static_cast<std::size_t>(-2)));
  return checked_text(std::move(content));
}

Result<std::optional<std::string>, std::string> read_regular_text_file_if_exists(const std::filesystem::path& path,
                                                                                 std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return unexpected(errno_text(errno));
  }
  struct stat info {};
  // Type and size are asked of the open descriptor, not of the path, so they describe the file
  // that is then read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return unexpected(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return unexpected(std::string("not a regular file"));
  const std::string too_large = fmt::format("larger than {} bytes", max_bytes);
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return unexpected(too_large);
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  WEXO_CHECK(read_to_end(fd.get(), content, max_bytes));
  if (content.size() > max_bytes) return unexpected(too_large);  // it grew while being read
  return checked_text(std::move(content));
}

}  // namespace wexo
