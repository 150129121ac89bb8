#pragma once
// Certificates and files for TLS tests: a fresh self-signed identity and a scratch folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/crypto/self_signed_certificate.hpp"
#include "common/net/tls.hpp"

namespace wexo::testing {

struct TestIdentity {
  crypto::SelfSignedCertificate certificate;

  net::ServerTls server_tls() const;      // throws when OpenSSL refuses it
  net::PinnedCertificate pinned() const;  // the certificate as a client's only trust anchor
};

// A new P-256 certificate whose one subject alternative name is `host`.
TestIdentity make_test_identity(std::string_view host = "127.0.0.1");

// A folder under the system's temporary folder, removed with everything in it on destruction.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `name` inside the folder and returns the file's path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace wexo::testing
