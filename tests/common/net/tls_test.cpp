// Loading the server's certificate chain and private key, with each load failure's own text.

#include <gtest/gtest.h>

#include "common/net/tls.hpp"
#include "tests/support/tls_fixtures.hpp"

namespace wexo::net {
namespace tls_test {

using wexo::testing::make_test_identity;
using wexo::testing::ScratchFolder;

TEST(ServerTlsLoad, GivesEachFailureItsText) {
  const auto a = make_test_identity("127.0.0.1");
  const auto b = make_test_identity("127.0.0.1");
  const std::string cert = a.certificate.certificate_pem;
  const std::string key = a.certificate.private_key_pem;
  struct Case {
    std::string name;
    std::string cert_pem;
    std::string key_pem;
    std::string expected;  // empty: loads
  };
  const std::vector<Case> cases = {
      {"valid pair", cert, key, ""},
      {"chain of two", cert + b.certificate.certificate_pem, key, ""},
      {"certificate file not PEM", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n", key,
       "failed to parse certificate"},
      {"certificate file unterminated", "-----BEGIN CERTIFICATE-----\nAAAA\n", key, "failed to parse certificate"},
      {"certificate file with a key only", key, key, "failed to parse certificate"},
      {"certificate block not DER", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", key,
       "failed to parse certificate"},
      {"key file not PEM", cert, "-----BEGIN PRIVATE KEY-----\n@@@\n-----END PRIVATE KEY-----\n",
       "failed to parse PEM"},
      {"key file empty", cert, "", "The private key file contained no keys"},
      {"key file with a certificate only", cert, cert, "The private key file contained no keys"},
      {"key file with two keys", cert, key + b.certificate.private_key_pem,
       "The private key file containsed multiple keys (it must only contain one)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    auto loaded = ServerTls::load_pem_files(folder.write("cert.pem", c.cert_pem), folder.write("key.pem", c.key_pem));
    if (c.expected.empty()) {
      EXPECT_TRUE(loaded) << loaded.error();
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), c.expected);
    }
  }
}

TEST(ServerTlsLoad, AKeyOfAnotherCertificateIsRefusedByOpenSsl) {
  const auto a = make_test_identity();
  const auto b = make_test_identity();
  auto loaded = ServerTls::from_pem(a.certificate.certificate_pem, b.certificate.private_key_pem);
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.error().empty());
  EXPECT_NE(loaded.error(), "failed to parse certificate");
}

TEST(ServerTlsLoad, AMissingFileGivesTheSystemText) {
  ScratchFolder folder;
  const auto a = make_test_identity();
  const auto key = folder.write("key.pem", a.certificate.private_key_pem);
  auto missing_cert = ServerTls::load_pem_files((folder.path() / "absent.pem").string(), key);
  ASSERT_FALSE(missing_cert);
  EXPECT_EQ(missing_cert.error(), "No such file or directory");
  const auto cert = folder.write("cert.pem", a.certificate.certificate_pem);
  auto missing_key = ServerTls::load_pem_files(cert, (folder.path() / "absent-key.pem").string());
  ASSERT_FALSE(missing_key);
  EXPECT_EQ(missing_key.error(), "No such file or directory");
}

TEST(PinnedCertificate, ReadsPemOrDerAndRefusesOtherInput) {
  const auto a = make_test_identity();
  auto from_pem = PinnedCertificate::from_pem(a.certificate.certificate_pem);
  ASSERT_TRUE(from_pem) << from_pem.error();
  EXPECT_EQ(from_pem->der(), a.certificate.certificate_der);
  EXPECT_TRUE(PinnedCertificate::from_der(a.certificate.certificate_der));
  EXPECT_FALSE(PinnedCertificate::from_pem(a.certificate.private_key_pem));
  EXPECT_FALSE(PinnedCertificate::from_der("not a certificate"));
}

}  // namespace tls_test
}  // namespace wexo::net
