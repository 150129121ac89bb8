#pragma once
// TLS identities: the server's certificate chain and key, and a client's pinned certificate.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::net {

namespace detail {
struct ServerTlsContext;
}

// A server identity ready to serve: the certificate chain and its one private key. TLS 1.2 and
// 1.3; ALPN offers "h2", then "http/1.1".
class ServerTls {
 public:
  // Reads both PEM files. The error is the reason alone (callers add their own prefix): the
  // system's text when a file cannot be read, "failed to parse certificate", "failed to parse
  // PEM", "The private key file contained no keys", "The private key file containsed multiple
  // keys (it must only contain one)", or OpenSSL's text when the pair is refused.
  static Result<ServerTls, std::string> load_pem_files(const std::string& certificate_chain_path,
                                                       const std::string& private_key_path);
  // The same from PEM texts already in memory.
  static Result<ServerTls, std::string> from_pem(std::string_view certificate_chain_pem,
                                                 std::string_view private_key_pem);

  const std::shared_ptr<detail::ServerTlsContext>& context() const { return context_; }

 private:
  std::shared_ptr<detail::ServerTlsContext> context_;
};

// A certificate a client trusts instead of the system roots: it becomes the only trust anchor,
// the host name must still match it, and only TLS 1.2 and 1.3 are spoken.
class PinnedCertificate {
 public:
  // The first CERTIFICATE block of a PEM text.
  static Result<PinnedCertificate, std::string> from_pem(std::string_view pem);
  // DER bytes (a pairing link carries them base64-encoded).
  static Result<PinnedCertificate, std::string> from_der(std::string der);

  const std::string& der() const { return der_; }
  friend bool operator==(const PinnedCertificate&, const PinnedCertificate&) = default;

 private:
  std::string der_;
};

}  // namespace wexo::net
