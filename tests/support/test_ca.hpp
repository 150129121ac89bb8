#pragma once
// A throwaway certificate authority for TLS tests that trust through the system's trust settings
// (SSL_CERT_FILE) rather than a pinned certificate: the CA's certificate goes into a file, and the
// servers under test present leaf certificates it signed.
//
//   TestCa ca;
//   const std::string roots = folder.write("ca.pem", ca.certificate_pem());   // SSL_CERT_FILE=roots
//   TestLeaf leaf = ca.issue("localhost");                                    // served by the mock

#include <memory>
#include <string>
#include <string_view>

namespace wexo::testing {

struct TestLeaf {
  std::string certificate_pem;  // the leaf, then the CA's certificate
  std::string private_key_pem;  // PKCS#8
};

class TestCa {
 public:
  // A new P-256 key and a self-signed CA certificate (basic constraints CA, key usage keyCertSign);
  // throws when OpenSSL refuses.
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificate_pem() const { return certificate_pem_; }
  // A server certificate for `host` (one subject alternative name: an IP address for an IP literal,
  // else a DNS name), signed by this CA.
  TestLeaf issue(std::string_view host) const;

  struct Keys;

 private:
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

}  // namespace wexo::testing
