#pragma once
// A self-signed TLS server certificate for one host, as the Server makes for its own address.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::crypto {

struct SelfSignedCertificate {
  std::string certificate_pem;  // one CERTIFICATE block, 64-character lines ended by CR LF
  std::string private_key_pem;  // one PKCS#8 PRIVATE KEY block, same layout
  std::string certificate_der;  // the certificate's DER bytes
};

// A new P-256 key and a certificate signed by it with ecdsa-with-SHA256: not a CA, valid from
// 1975-01-01 00:00:00 UTC to 4096-01-01 00:00:00 UTC, with exactly one subject alternative name:
// an IP address entry when `host` is an IPv4 or IPv6 literal (no brackets), else a DNS name.
// The error is OpenSSL's reason.
Result<SelfSignedCertificate, std::string> generate_self_signed_certificate(std::string_view host);

}  // namespace wexo::crypto
