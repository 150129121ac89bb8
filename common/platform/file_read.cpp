#include "common/platform/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text/unicode.hpp"

namespace wexo {
namespace {

std::string errno_text(int error) { return std::string(std::strerror(error)); }

}  // namespace

Result<std::optional<std::string>, std::string> read_text_file_if_exists(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return unexpected(errno_text(errno));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return unexpected(errno_text(error));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(content)) return unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(content));
}

}  // namespace wexo
