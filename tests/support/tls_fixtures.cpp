/*
 * Turns the error results of the certificate and TLS calls into exceptions, so that a test stops
 * at the setup step that failed. A TestIdentity feeds both ends of a connection from one
 * certificate: the server takes its PEM form and key, the client pins its DER form.
 */
#include "tests/support/tls_fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace wexo::testing {

net::ServerTls TestIdentity::server_tls() const {
  auto tls = net::ServerTls::from_pem(certificate.certificate_pem, certificate.private_key_pem);
  if (!tls) throw std::runtime_error("test identity refused: " + tls.error());
  return *tls;
}

net::PinnedCertificate TestIdentity::pinned() const {
  auto pinned = net::PinnedCertificate::from_der(certificate.certificate_der);
  if (!pinned) throw std::runtime_error("test certificate refused: " + pinned.error());
  return *pinned;
}

TestIdentity make_test_identity(std::string_view host) {
  auto generated = crypto::generate_self_signed_certificate(host);
  if (!generated) throw std::runtime_error("certificate generation failed: " + generated.error());
  return TestIdentity{std::move(generated).value()};
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wexo-test-XXXXXX").string();
  // The X characters are replaced in place, so `pattern` is the folder's path from here on.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Replaces an existing file of that name. The stream is closed on return, so the content has been
// flushed by the time the caller uses the path.
std::string ScratchFolder::write(std::string_view name, std::string_view content) const {
  const auto file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file.string();
}

}  // namespace wexo::testing
