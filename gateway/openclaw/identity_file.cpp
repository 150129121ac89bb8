/*
 * Finds, loads or creates the device identity of one project and provider key. A call takes the
 * process-wide lock, derives the path by hashing, makes sure the folder exists, and then either
 * reads and verifies the file or generates a key and installs a new one. Creation hands an
 * identity back only once its file is written, so a caller never works with a key that would be
 * gone at the next start. Buffers holding the private key's text or encoding are wiped as soon as
 * the next step no longer needs them, before the result of that step is tested.
 */
#include "gateway/openclaw/identity_file.hpp"

#include "common/crypto/ed25519_pkcs8.hpp"
#include "common/crypto/random.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"
#include "common/json/codec.hpp"
#include "common/json/writer.hpp"
#include "common/platform/file_write.hpp"
#include "common/poisonable.hpp"
#include "common/time/unix_time.hpp"
#include "common/uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <variant>

#include <fmt/format.h>

namespace wexo::openclaw {
namespace {

namespace fs = std::filesystem;

// The error number is a parameter so that a caller can save errno before a later call changes it.
std::string with_errno(std::string_view prefix, int error) { return std::string(prefix) + std::strerror(error); }

// A write may accept only part of the data, so the loop drops what was taken and goes on: if 4 of
// 10 bytes are written, the next round offers the remaining 6.
Result<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands in for it; retrying instead could loop forever.
    if (n <= 0) return unexpected(with_errno(kIdentityWriteFailed, n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Holds the temp file of one write: closes it and removes its name whatever happened.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  // A copy would close the same descriptor and remove the same name a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    // Only a name this object created is removed. When create() fails because the name is taken,
    // the file there belongs to someone else. After a successful link the data lives on under the
    // final name.
    if (created_) (void)::unlink(path_.c_str());
  }
  Result<void, std::string> create() {
    // O_EXCL makes the open fail if anything already has this name, so existing content is never
    // written into. The mode is given at creation, which leaves no moment with wider permissions.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return unexpected(with_errno(kIdentityCreateFailed, errno));
    created_ = true;
    return {};
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool created_ = false;
};

// Flushes the folder entry, since syncing a file does not by itself make its new name survive a
// crash. This is best effort: the identity is already installed, so a failure here is ignored.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Result<void, std::string> create_identity_folder(const fs::path& folder) {
  auto created = create_folders(folder, 0700);
  if (created) return {};
  // create_folders words its failure as "<folder> could not be created: <reason>".
  std::string reason = std::move(created).error();
  const std::string lead = fmt::format("{} could not be created: ", folder.string());
  // Cutting the lead keeps the message from announcing the same failure twice; a reason worded
  // differently is passed on whole.
  if (reason.starts_with(lead)) reason.erase(0, lead.size());
  return unexpected(std::string(kIdentityFolderFailed) + reason);
}

// The whole file, refusing more than the limit even when it grew after it was examined.
Result<std::string, std::string> read_identity_file(const fs::path& path) {
  // The path is examined before it is opened and may change in between. O_NONBLOCK keeps the open
  // from waiting for a writer if it has become a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(with_errno(kIdentityReadFailed, errno));
  // The extra byte tells a full file from an oversized one: 65,536 bytes leave one byte unfilled
  // and pass, while a longer file fills all 65,537 and is refused below.
  std::string text(MAX_OPENCLAW_IDENTITY_FILE_BYTES + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return unexpected(with_errno(kIdentityReadFailed, error));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (filled > MAX_OPENCLAW_IDENTITY_FILE_BYTES) return unexpected(std::string(kIdentityFileInvalid));
  text.resize(filled);
  return text;
}

// Runs from cheap checks to costly ones: file type and size, JSON form, version, base64, and then
// the key itself. Each stage relies on the one before.
Result<OpenClawDeviceIdentity, std::string> load_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return unexpected(with_errno(kIdentityInspectFailed, errno));
  // Only a regular file: a folder, a device or a FIFO (which would block the read) is refused.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > MAX_OPENCLAW_IDENTITY_FILE_BYTES) {
    return unexpected(std::string(kIdentityFileInvalid));
  }
  WEXO_TRY(std::string text, read_identity_file(path));
  auto stored = decode_stored_identity(text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!stored) return unexpected(std::string(kIdentityFileInvalid));
  // Tested before the key is decoded, so a file of another version is reported as such and not as
  // a broken key.
  if (stored->version != OPENCLAW_IDENTITY_FORMAT_VERSION) return unexpected(std::string(kIdentityVersionUnsupported));
  auto document = base64_decode(stored->private_key_pkcs8, Base64::url_safe_no_pad);
  OPENSSL_cleanse(stored->private_key_pkcs8.data(), stored->private_key_pkcs8.size());
  if (!document) return unexpected(std::string(kIdentityPrivateKeyInvalid));
  auto identity = OpenClawDeviceIdentity::from_pkcs8(*document);
  OPENSSL_cleanse(document->data(), document->size());
  if (!identity) return unexpected(std::move(identity).error());
  // The identity was built from the private key document alone, so this compares the stored id and
  // public key with the ones that key yields. It catches a file whose members belong to different
  // identities.
  if (identity->device_id() != stored->device_id || identity->public_key() != stored->public_key) {
    return unexpected(std::string(kIdentityKeyMismatch));
  }
  return std::move(*identity);
}

// The new identity is read back from its encoded document, the same route a later load takes, so a
// document that could not be loaded is never stored.
Result<OpenClawDeviceIdentity, std::string> create_identity(const fs::path& path) {
  auto seed = crypto::random_array<crypto::kEd25519SeedSize>();
  if (!seed) return unexpected(std::string(kIdentityGenerateFailed));
  const crypto::Ed25519KeyPair pair = crypto::Ed25519KeyPair::from_seed(*seed);
  OPENSSL_cleanse(seed->data(), seed->size());
  Bytes document = crypto::ed25519_pkcs8_v2_encode(pair);
  auto identity = OpenClawDeviceIdentity::from_pkcs8(document);
  OPENSSL_cleanse(document.data(), document.size());
  if (!identity) return unexpected(std::move(identity).error());

  // The clock is read before anything is written, so a clock fault leaves no file behind.
  auto now = system_unix_ms();
  if (!now) {
    return unexpected(std::string(now.error() == ClockFault::before_epoch ? kClockBeforeEpoch : kClockTooLarge));
  }
  StoredIdentity stored;
  stored.version = OPENCLAW_IDENTITY_FORMAT_VERSION;
  stored.device_id = std::string(identity->device_id());
  stored.public_key = std::string(identity->public_key());
  stored.private_key_pkcs8 = base64_encode(identity->private_key_pkcs8(), Base64::url_safe_no_pad);
  stored.created_at_ms = *now;
  auto written = write_openclaw_device_identity_file(path, stored);
  OPENSSL_cleanse(stored.private_key_pkcs8.data(), stored.private_key_pkcs8.size());
  if (!written) return unexpected(std::move(written).error());
  return std::move(*identity);
}

// Must run under identity_lock(): the test for a file and its creation are separate steps, and two
// threads could otherwise both find it missing.
Result<OpenClawDeviceIdentity, std::string> load_or_create_locked(const fs::path& base, std::string_view project_id,
                                                                  std::string_view provider_key) {
  const fs::path path = openclaw_identity_path(base, project_id, provider_key);
  WEXO_CHECK(create_identity_folder(path.parent_path()));
  struct stat info {};
  // lstat looks at the name itself, so a dangling symbolic link counts as present and is not taken
  // for a missing identity. load_identity then follows the link and reports the error.
  if (::lstat(path.c_str(), &info) != 0) {
    // Only a missing file means "no identity yet"; any other failure is reported, never papered
    // over with a new identity.
    if (errno == ENOENT) return create_identity(path);
    return unexpected(with_errno(kIdentityInspectFailed, errno));
  }
  return load_identity(path);
}

// Guards no data of its own, hence the monostate; what it protects is the sequence of file
// operations. One lock serves all paths.
Poisonable<std::monostate, std::mutex>& identity_lock() {
  static Poisonable<std::monostate, std::mutex> lock;
  return lock;
}

}  // namespace

// The zero bytes keep the parts apart: without them project "ab" with key "c" and project "a" with
// key "bc" would hash the same text. Changing the order or the separators would make stored
// identities unfindable.
fs::path openclaw_identity_path(const fs::path& base, std::string_view project_id, std::string_view provider_key) {
  std::string material(kOpenClawIdentityPathTag);
  material.push_back('\0');
  material.append(project_id);
  material.push_back('\0');
  material.append(provider_key);
  return base / "identities" / "openclaw" / (hex_encode(crypto::sha256(as_bytes(material))) + ".json");
}

Result<OpenClawDeviceIdentity, std::string> load_or_create_openclaw_device_identity(const fs::path& base,
                                                                                    std::string_view project_id,
                                                                                    std::string_view provider_key) {
  // Two results are nested here: the outer one tells whether the lock could be used, the inner one
  // how the load or creation went.
  auto outcome =
      identity_lock().write([&](std::monostate&) { return load_or_create_locked(base, project_id, provider_key); });
  if (!outcome) return unexpected(std::string(kIdentityLockUnavailable));
  return std::move(*outcome);
}

// Assembled by hand to fix member order and layout; the strings still go through the JSON writer,
// which quotes and escapes them.
std::string encode_stored_identity(const StoredIdentity& stored) {
  std::string out = "{\n  \"version\": ";
  out += std::to_string(stored.version);
  out += ",\n  \"deviceId\": ";
  json::append_json_string(out, stored.device_id);
  out += ",\n  \"publicKey\": ";
  json::append_json_string(out, stored.public_key);
  out += ",\n  \"privateKeyPkcs8\": ";
  json::append_json_string(out, stored.private_key_pkcs8);
  out += ",\n  \"createdAtMs\": ";
  out += std::to_string(stored.created_at_ms);
  out += "\n}\n";
  return out;
}

Result<StoredIdentity, json::JsonError> decode_stored_identity(std::string_view text) {
  return json::decode_record<StoredIdentity>(text);
}

Result<void, std::string> write_openclaw_device_identity_file(const fs::path& path, const StoredIdentity& stored) {
  std::string text = encode_stored_identity(stored);
  TempFile temp(path.parent_path() / ("." + path.filename().string() + "." + Uuid::new_v4().to_string() + ".tmp"));
  // The steps run inside a lambda so that an early return from any of them still reaches the wipe
  // of the text below.
  auto written = [&]() -> Result<void, std::string> {
    WEXO_CHECK(temp.create());
    WEXO_CHECK(write_all(temp.fd(), text));
    // Must precede the link, so that the final name never points at content that has not been
    // flushed.
    if (::fsync(temp.fd()) != 0) return unexpected(with_errno(kIdentityPersistFailed, errno));
    // Unlike rename, link fails when the target exists. If another process installed an identity
    // first, that one stays and this call reports an error.
    if (::link(temp.path().c_str(), path.c_str()) != 0) return unexpected(with_errno(kIdentityInstallFailed, errno));
    return {};
  }();
  OPENSSL_cleanse(text.data(), text.size());
  if (written) sync_folder(path.parent_path());
  return written;
}

}  // namespace wexo::openclaw
