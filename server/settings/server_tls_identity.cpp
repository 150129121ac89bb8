/*
 * Supplies the certificate identity that clients pin, reusing the files of an earlier run when it
 * can. load_or_generate_server_certificate settles whether certificate files are involved at all,
 * then identity_with_certificate either reads the stored certificate or generates and writes a new
 * set. Both paths yield DER bytes, from which the base64 text and the fingerprint are derived. The
 * helpers report plain text, which becomes an ApiError only in the public function.
 */
#include "server/settings/server_tls_identity.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/crypto/pem.hpp"
#include "common/crypto/self_signed_certificate.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"
#include "common/platform/file_read.hpp"
#include "common/platform/file_write.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

namespace wexo::server {
namespace {

bool exists_as_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

Result<std::string, std::string> read_certificate_der(const std::filesystem::path& path) {
  const std::string prefix = "server certificate could not be read: ";
  auto text = read_text_file_if_exists(path);
  if (!text) return unexpected(prefix + text.error());
  // A missing file is a success without a value, so its reason is supplied here; this can occur
  // when the file vanishes after the caller's check.
  if (!text->has_value()) return unexpected(prefix + std::strerror(ENOENT));
  auto blocks = crypto::read_pem_blocks(**text);
  if (!blocks) return unexpected(prefix + blocks.error());
  // Blocks with other labels are passed over, and in a chain the first certificate is the one
  // taken.
  for (crypto::PemBlock& block : *blocks) {
    if (block.label == "CERTIFICATE") return std::move(block.der);
  }
  return unexpected(prefix + "no certificate found in the PEM file");
}

// Rewrites the DER base64 file only when it cannot be read or says something else.
Result<void, std::string> refresh_der_b64_file(const std::filesystem::path& path, const std::string& der_b64) {
  // A read error is not returned, because the file can be rebuilt from the certificate. Trimming
  // keeps a final newline from causing a rewrite.
  auto current = read_text_file_if_exists(path);
  if (current && current->has_value() && trim_whitespace(**current) == der_b64) return {};
  return write_file_with_parents(path, der_b64, FileWriteMode::replace);
}

Result<std::string, std::string> generate_certificate_files(const std::string& server_address,
                                                            const GeneratedTlsPaths& paths) {
  auto url = Url::parse(server_address);
  if (!url) return unexpected("server URL is invalid: " + url.error());
  if (!url->has_host() || url->host().empty()) return unexpected(std::string("server URL needs a host"));
  auto generated = crypto::generate_self_signed_certificate(url->host_unbracketed());
  if (!generated) return unexpected("server certificate could not be generated: " + generated.error());
  // The key's folder is made private before anything is written into it.
  WEXO_CHECK(create_folders(paths.private_key_pem.parent_path(), 0700));
  // On a first run this order lets an interrupted start recover: with the certificate but no key
  // the next start generates a new pair, and with both but no DER text it rebuilds that text.
  WEXO_CHECK(write_file_with_parents(paths.certificate_pem, generated->certificate_pem, FileWriteMode::replace));
  WEXO_CHECK(write_file_with_parents(paths.private_key_pem, generated->private_key_pem, FileWriteMode::secret));
  WEXO_CHECK(write_file_with_parents(
      paths.certificate_der_b64, base64_encode(generated->certificate_der, Base64::standard), FileWriteMode::replace));
  return std::move(generated->certificate_der);
}

Result<ServerTlsIdentity, std::string> identity_with_certificate(const std::string& server_address,
                                                                 const GeneratedTlsPaths& paths) {
  std::string der;
  // A new certificate comes with a new key, so when either file is absent both are generated and
  // the fingerprint changes.
  if (exists_as_regular_file(paths.certificate_pem) && exists_as_regular_file(paths.private_key_pem)) {
    // A certificate that exists but cannot be read is an error, not a reason to generate, so the
    // one clients already pin is not replaced.
    WEXO_TRY(der, read_certificate_der(paths.certificate_pem));
    WEXO_CHECK(refresh_der_b64_file(paths.certificate_der_b64, base64_encode(der, Base64::standard)));
  } else {
    WEXO_TRY(der, generate_certificate_files(server_address, paths));
  }
  // Hashed over the DER bytes, not the PEM or base64 text; 32 bytes give 64 hex digits, so the
  // fingerprint is 71 characters with its prefix.
  const crypto::Sha256Digest digest = crypto::sha256(as_bytes(der));
  return ServerTlsIdentity{server_address, base64_encode(der, Base64::standard),
                           "sha256:" + hex_encode(ByteView(digest.data(), digest.size()))};
}

}  // namespace

Result<std::optional<ServerTlsIdentity>, ApiError> load_or_generate_server_certificate(const ServerConfig& settings) {
  if (!settings.server_address) return std::optional<ServerTlsIdentity>();
  if (!settings.generated_tls)
    return std::optional<ServerTlsIdentity>(ServerTlsIdentity{*settings.server_address, {}, {}});
  auto identity = identity_with_certificate(*settings.server_address, *settings.generated_tls);
  if (!identity) return unexpected(ApiError::invalid(std::move(identity.error())));
  return std::optional<ServerTlsIdentity>(std::move(*identity));
}

}  // namespace wexo::server
