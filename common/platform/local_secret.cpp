/*
 * Returns the secret stored under a name, making a random one on first use. A new secret is
 * finished under a temp name and then hard-linked to its real name, so a reader does not find it
 * half written. The result is read back from the file, because another process may have created it
 * first.
 */
#include "common/platform/local_secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/crypto/random.hpp"
#include "common/encoding/hex.hpp"
#include "common/platform/env.hpp"
#include "common/platform/file_write.hpp"
#include "common/text/unicode.hpp"

namespace wexo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSecretRandomBytes = 20;  // 40 hexadecimal digits

Result<std::string, std::string> read_secret(const fs::path& path) {
  auto text = read_text_file(path.string());
  if (!text) return unexpected(fmt::format("{} could not be read: {}", path.string(), text.error()));
  std::string secret(trim_whitespace(*text));
  // A blank file is an error and is not replaced by a new secret.
  if (secret.empty()) return unexpected(fmt::format("{} is empty", path.string()));
  return secret;
}

}  // namespace

Result<std::string, std::string> read_or_create_local_secret(const fs::path& home, std::string_view name) {
  const fs::path folder = home / kLocalSecretsFolder;
  const fs::path path = folder / name;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return read_secret(path);

  auto random = crypto::random_bytes(kSecretRandomBytes);
  if (!random) return unexpected(fmt::format("{} could not be created: {}", path.string(), random.error()));
  const std::string secret = hex_encode(*random);
  auto suffix = crypto::random_bytes(8);
  if (!suffix) return unexpected(fmt::format("{} could not be created: {}", path.string(), suffix.error()));
  const fs::path temp = folder / ("." + std::string(name) + ".tmp-" + hex_encode(*suffix));
  WEXO_CHECK(create_folders(folder, 0700));
  // The temp file is itself written through a second name ending in ".part". read_secret trims the
  // newline off again.
  WEXO_CHECK(detail::write_file_through_temp(temp, temp.string() + ".part", secret + "\n", FileWriteMode::secret));
  // link() never replaces: whoever links first wins, and everyone then reads the same value.
  const int linked = ::link(temp.c_str(), path.c_str());
  // Kept before unlink can change errno.
  const int error = errno;
  ::unlink(temp.c_str());
  // EEXIST means that another caller's secret is in place, which the read below then returns.
  if (linked != 0 && error != EEXIST) {
    return unexpected(fmt::format("{} could not be created: {}", path.string(), std::strerror(error)));
  }
  return read_secret(path);
}

}  // namespace wexo
