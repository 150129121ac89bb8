// The Server's TLS identity: generating, reusing and refreshing its certificate files.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/crypto/self_signed_certificate.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"
#include "server/settings/server_tls_identity.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/server_settings_env.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::server {
namespace server_tls_identity_test {

using wexo::testing::file_mode;
using wexo::testing::read_file_bytes;
using wexo::testing::run_process;
using wexo::testing::TempHome;
using wexo::testing::write_file_bytes;

ServerConfig tls_config(const TempHome& home, const std::string& address) {
  ServerConfig config;
  config.home_dir = home.wexo();
  auto set = config.set_api_address(address);
  EXPECT_TRUE(set.has_value()) << set.error();
  auto tls = config.use_generated_tls();
  EXPECT_TRUE(tls.has_value()) << tls.error();
  return config;
}

ServerTlsIdentity load(const ServerConfig& config) {
  auto identity = load_or_generate_server_certificate(config);
  if (!identity) {
    ADD_FAILURE() << identity.error().display();
    return {};
  }
  if (!identity->has_value()) {
    ADD_FAILURE() << "no identity";
    return {};
  }
  return **identity;
}

std::string load_error(const ServerConfig& config) {
  auto identity = load_or_generate_server_certificate(config);
  if (identity) return "(succeeded)";
  EXPECT_EQ(identity.error().kind(), ApiError::Kind::Invalid);
  return identity.error().display();
}

// What `openssl x509` says about the certificate PEM.
std::string openssl_text(const std::filesystem::path& pem, const std::vector<std::string>& args) {
  std::vector<std::string> all{"x509", "-in", pem.string()};
  all.insert(all.end(), args.begin(), args.end());
  const auto outcome = run_process("/usr/bin/openssl", all);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  return outcome.out;
}

std::filesystem::file_time_type mtime(const std::filesystem::path& path) {
  return std::filesystem::last_write_time(path);
}

TEST(ServerTlsIdentity, FirstRunWritesTheThreeFilesAndTheIdentityMatchesThem) {
  TempHome home;
  const ServerConfig config = tls_config(home, "https://127.0.0.1:6790");
  const GeneratedTlsPaths& paths = *config.generated_tls;
  const ServerTlsIdentity identity = load(config);

  EXPECT_EQ(identity.server_url, "https://127.0.0.1:6790");
  ASSERT_TRUE(std::filesystem::is_regular_file(paths.certificate_pem));
  ASSERT_TRUE(std::filesystem::is_regular_file(paths.private_key_pem));
  ASSERT_TRUE(std::filesystem::is_regular_file(paths.certificate_der_b64));
  EXPECT_EQ(file_mode(paths.private_key_pem), 0600u);
  EXPECT_EQ(file_mode(home.wexo()), 0700u);

  EXPECT_NE(openssl_text(paths.certificate_pem, {"-noout", "-ext", "subjectAltName"}).find("IP Address:127.0.0.1"),
            std::string::npos);
  const std::filesystem::path der_path = home.home() / "cert.der";
  openssl_text(paths.certificate_pem, {"-outform", "der", "-out", der_path.string()});
  const std::string der = read_file_bytes(der_path);
  ASSERT_FALSE(der.empty());
  const auto digest = crypto::sha256(as_bytes(der));
  EXPECT_EQ(identity.fingerprint, "sha256:" + hex_encode(ByteView(digest.data(), digest.size())));
  EXPECT_EQ(identity.certificate, base64_encode(der, Base64::standard));
  EXPECT_EQ(read_file_bytes(paths.certificate_der_b64), identity.certificate);

  for (const auto& path : {paths.certificate_pem, paths.private_key_pem}) {
    const std::string pem = read_file_bytes(path);
    ASSERT_TRUE(pem.ends_with("\r\n")) << path;
    for (std::size_t at = pem.find('\n'); at != std::string::npos; at = pem.find('\n', at + 1)) {
      ASSERT_GT(at, 0u);
      EXPECT_EQ(pem[at - 1], '\r') << path << " at " << at;
    }
  }
  EXPECT_NE(read_file_bytes(paths.private_key_pem).find("-----BEGIN PRIVATE KEY-----\r\n"), std::string::npos);
}

TEST(ServerTlsIdentity, SecondRunReusesTheCertificateAndRefreshesOnlyAChangedDerFile) {
  TempHome home;
  const ServerConfig config = tls_config(home, "https://127.0.0.1:6790");
  const GeneratedTlsPaths& paths = *config.generated_tls;
  const ServerTlsIdentity first = load(config);
  const std::string key = read_file_bytes(paths.private_key_pem);
  const auto key_time = mtime(paths.private_key_pem);

  // A trailing newline added by hand: same text once trimmed, not rewritten.
  write_file_bytes(paths.certificate_der_b64, *first.certificate + "\n");
  const auto der_time = mtime(paths.certificate_der_b64);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(load(config), first);
  EXPECT_EQ(read_file_bytes(paths.private_key_pem), key);
  EXPECT_EQ(mtime(paths.private_key_pem), key_time);
  EXPECT_EQ(mtime(paths.certificate_der_b64), der_time);
  EXPECT_EQ(read_file_bytes(paths.certificate_der_b64), *first.certificate + "\n");

  // Edited, then deleted: rewritten from the certificate PEM.
  write_file_bytes(paths.certificate_der_b64, "AAAA" + *first.certificate);
  EXPECT_EQ(load(config), first);
  EXPECT_EQ(read_file_bytes(paths.certificate_der_b64), *first.certificate);
  std::filesystem::remove(paths.certificate_der_b64);
  EXPECT_EQ(load(config), first);
  EXPECT_EQ(read_file_bytes(paths.certificate_der_b64), *first.certificate);
  EXPECT_EQ(read_file_bytes(paths.private_key_pem), key);

  // Only the key deleted: a new key and a new certificate.
  std::filesystem::remove(paths.private_key_pem);
  const ServerTlsIdentity renewed = load(config);
  EXPECT_NE(renewed.fingerprint, first.fingerprint);
  EXPECT_NE(read_file_bytes(paths.private_key_pem), key);
  EXPECT_EQ(read_file_bytes(paths.certificate_der_b64), *renewed.certificate);
  EXPECT_EQ(load(config), renewed);
}

TEST(ServerTlsIdentity, HostsBecomeDnsOrIpSubjectAlternativeNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://localhost:6790", "DNS:localhost"},
      {"https://[::1]:6790", "IP Address:0:0:0:0:0:0:0:1"},
      {"https://10.1.2.3:8443", "IP Address:10.1.2.3"},
  };
  for (const auto& [address, expected] : cases) {
    TempHome home;
    const ServerConfig config = tls_config(home, address);
    load(config);
    const std::string text = openssl_text(config.generated_tls->certificate_pem, {"-noout", "-ext", "subjectAltName"});
    EXPECT_NE(text.find(expected), std::string::npos) << address << ": " << text;
    EXPECT_EQ(text.find(','), std::string::npos) << "one name only: " << text;
  }
}

TEST(ServerTlsIdentity, WithoutAddressOrGeneratedFilesThereIsNoCertificate) {
  TempHome home;
  ServerConfig config;
  config.home_dir = home.wexo();
  auto none = load_or_generate_server_certificate(config);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(std::filesystem::exists(home.wexo()));

  config.server_address = "http://127.0.0.1:6790";
  auto plain = load_or_generate_server_certificate(config);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, std::optional<ServerTlsIdentity>(ServerTlsIdentity{"http://127.0.0.1:6790", {}, {}}));
  EXPECT_FALSE(std::filesystem::exists(home.wexo()));
}

TEST(ServerTlsIdentity, FailuresNameTheirCause) {
  TempHome home;
  ServerConfig config = tls_config(home, "https://127.0.0.1:6790");
  const GeneratedTlsPaths paths = *config.generated_tls;
  auto key_only = crypto::generate_self_signed_certificate("127.0.0.1");
  ASSERT_TRUE(key_only.has_value());
  std::filesystem::create_directories(home.wexo());
  write_file_bytes(paths.certificate_pem, key_only->private_key_pem);
  write_file_bytes(paths.private_key_pem, key_only->private_key_pem);
  const std::string read_error = load_error(config);
  EXPECT_TRUE(read_error.starts_with("server certificate could not be read: ")) << read_error;
  EXPECT_GT(read_error.size(), std::string_view("server certificate could not be read: ").size());

  write_file_bytes(paths.certificate_pem,
                   "-----BEGIN CERTIFICATE-----\r\nnot base64!\r\n-----END CERTIFICATE-----\r\n");
  EXPECT_TRUE(load_error(config).starts_with("server certificate could not be read: "));

  // The address is checked only when a certificate has to be made.
  std::filesystem::remove(paths.private_key_pem);
  config.server_address = "localhost:6790";
  EXPECT_EQ(load_error(config), "server URL needs a host");
  config.server_address = "https://";
  EXPECT_EQ(load_error(config), "server URL is invalid: empty host");
  EXPECT_FALSE(std::filesystem::exists(paths.private_key_pem));

  // A write failure is the writer's text; the files before it stay.
  config.server_address = "https://127.0.0.1:6790";
  std::filesystem::create_directories(paths.private_key_pem);
  const std::string write_error = load_error(config);
  EXPECT_TRUE(write_error.starts_with(paths.private_key_pem.string() + " could not be")) << write_error;
}

}  // namespace server_tls_identity_test
}  // namespace wexo::server
