/*
 * Writes whole files, either straight into the target or through a temp file renamed over it. The
 * temp route depends on its order: write, fsync, close, rename, then fsync of the folder. The
 * low-level steps return a bare reason, and their callers turn it into a full sentence with
 * failure, naming the target even when the temp file is what failed.
 */
#include "common/platform/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/platform/errno_text.hpp"

#include "common/crypto/random.hpp"
#include "common/encoding/hex.hpp"

namespace wexo {
namespace {

namespace fs = std::filesystem;

using platform_detail::errno_text;

std::string failure(const fs::path& path, std::string_view what, std::string_view reason) {
  return fmt::format("{} could not be {}: {}", path.string(), what, reason);
}

// Writes every byte, repeating short and interrupted writes; the error is the reason text.
Result<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    if (n == 0) return unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes a completed rename durable; a folder that cannot be synced is not an error.
void sync_folder(const fs::path& folder) {
  // The parent of a bare file name such as "a.txt" is an empty path, which stands for the working
  // directory.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The temp file sits in the target's own folder because rename does not work across file systems.
Result<fs::path, std::string> random_temp_path(const fs::path& path) {
  auto suffix = crypto::random_bytes(8);
  if (!suffix) return unexpected(failure(path, "opened", suffix.error()));
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + hex_encode(*suffix));
}

Result<void, std::string> write_in_place(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return unexpected(failure(path, "opened", errno_text(errno)));
  auto written = write_all(fd, bytes);
  // Closes after a failed write too, so the descriptor does not leak. The result counts because
  // some file systems report a delayed write error at close.
  const int close_result = ::close(fd);
  if (!written) return unexpected(failure(path, "written", written.error()));
  if (close_result != 0) return unexpected(failure(path, "written", errno_text(errno)));
  return {};
}

}  // namespace

// Walks up from the folder until something exists, then creates what was missing from the top
// down. With "a" present, "a/b/c" collects "a/b/c" and "a/b", and the reverse loop makes "a/b"
// first. An empty path creates nothing and succeeds.
Result<void, std::string> create_folders(const fs::path& folder, unsigned mode) {
  std::vector<fs::path> missing;
  for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return unexpected(failure(folder, "created", errno_text(ENOTDIR)));
      break;
    }
    if (errno != ENOENT) return unexpected(failure(folder, "created", errno_text(errno)));
    missing.push_back(current);
    // The root is its own parent, so the walk needs this second way to end.
    if (current == current.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) == 0) continue;
    const int error = errno;
    struct stat info {};
    // Another process may have made the folder since the walk, and "a/" lists the same folder
    // twice, as "a/" and "a". Both are fine as long as a directory stands there.
    if (error == EEXIST && ::stat(it->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return unexpected(failure(folder, "created", errno_text(error)));
  }
  return {};
}

Result<void, std::string> write_file_with_parents(const fs::path& path, std::string_view bytes, FileWriteMode mode) {
  WEXO_CHECK(create_folders(path.parent_path(), mode == FileWriteMode::secret ? 0700 : 0777));
  if (mode == FileWriteMode::in_place) return write_in_place(path, bytes);
  WEXO_TRY(const fs::path temp, random_temp_path(path));
  return detail::write_file_through_temp(path, temp, bytes, mode);
}

namespace detail {

Result<void, std::string> write_file_through_temp(const fs::path& path, const fs::path& temp, std::string_view bytes,
                                                  FileWriteMode mode) {
  const mode_t file_mode = mode == FileWriteMode::secret ? 0600 : 0666;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
  // Returns without fail: O_EXCL refuses a name that is taken, so a file there may belong to
  // someone else and must not be unlinked.
  if (fd < 0) return unexpected(failure(path, "opened", errno_text(errno)));
  // From here on the temp file is ours: every failure removes it.
  auto fail = [&](std::string_view what, std::string reason) -> Result<void, std::string> {
    ::unlink(temp.c_str());
    return unexpected(failure(path, what, reason));
  };
  // A replaced file keeps its permissions, so replacing never opens up a file that was private.
  struct stat existing {};
  // fchmod is not subject to the umask: under umask 022 open gives 0644, yet a target that was
  // 0664 stays 0664. The mask 07777 drops the file type bits. The secret mode skips this, so
  // replacing a 0644 file yields 0600.
  if (mode == FileWriteMode::replace && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd, existing.st_mode & 07777) != 0) {
    // Saved first, because close and unlink may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail("written", errno_text(error));
  }
  auto written = write_all(fd, bytes);
  if (!written) {
    ::close(fd);
    return fail("written", written.error());
  }
  // The data must be on disk before the rename, or a crash could leave the target's name on a file
  // that lacks its content.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail("written", errno_text(error));
  }
  // Not closed again on failure: Linux frees the descriptor even then, and another thread may
  // already have been given its number.
  if (::close(fd) != 0) return fail("written", errno_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("replaced", errno_text(errno));
  sync_folder(path.parent_path());
  return {};
}

}  // namespace detail
}  // namespace wexo
