// The pairing deep link, its QR form, the web link and the pairing page address.

#include <string>

#include <gtest/gtest.h>

#include "server/pairing/pairing_link.hpp"

namespace wexo::server {
namespace pairing_link_test {

// Checks the pairing link builders against exact strings, with one shared token and two server
// identities: a bare address, and an address with certificate and fingerprint. The same identity
// goes through the deep link, QR and web builders, so their differences show: the certificate
// appears in the deep link alone. Refused tokens run through all three builders, and the page
// address follows one ServerConfig as it is changed step by step.
const std::string kToken = "wexo_en_" + std::string(64, 'a');
const ServerTlsIdentity kPlain{"http://127.0.0.1:6790", {}, {}};
const ServerTlsIdentity kPinned{"https://127.0.0.1:6790", "MII+Bw/x=", "sha256:" + std::string(64, 'f')};

TEST(PairingLink, PlainServerGivesServerAndTokenOnly) {
  // The line feed has to be trimmed before the token is checked and encoded, since the expected
  // link ends right after the token.
  auto link = build_pairing_uri(kPlain, kToken + "\n");
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(*link, "wexo://gateway/enroll?server=http%3A%2F%2F127.0.0.1%3A6790&token=" + kToken);
  EXPECT_EQ(build_pairing_qr_uri(kPlain, kToken + "\n").value(), *link);
}

TEST(PairingLink, PinnedServerAddsCertificateAndFingerprint) {
  const std::string server = "server=https%3A%2F%2F127.0.0.1%3A6790";
  const std::string fingerprint = "fingerprint=sha256%3A" + std::string(64, 'f');
  EXPECT_EQ(build_pairing_uri(kPinned, kToken).value(),
            "wexo://gateway/enroll?" + server + "&token=" + kToken + "&certificate=MII%2BBw%2Fx%3D&" + fingerprint);
  // The QR code and the web link share this query: the certificate is left out and the fingerprint
  // stays.
  const std::string qr_query = server + "&token=" + kToken + "&" + fingerprint;
  EXPECT_EQ(build_pairing_qr_uri(kPinned, kToken).value(), "wexo://gateway/enroll?" + qr_query);
  EXPECT_EQ(pairing_web_link("https://127.0.0.1:6790/pair#", kPinned, kToken).value(),
            "https://127.0.0.1:6790/pair#" + qr_query);

  // A certificate without its fingerprint is not pinned.
  const ServerTlsIdentity half{"http://127.0.0.1:6790", "MII=", {}};
  EXPECT_EQ(build_pairing_uri(half, kToken).value(), build_pairing_uri(kPlain, kToken).value());
}

TEST(PairingLink, TokensOfTheWrongFormAreRefused) {
  const std::string upper = "wexo_en_" + std::string(64, 'A');
  const std::string refused[] = {
      "wexo_en_" + std::string(63, 'a'),        // 71 characters
      "wexo_en_" + std::string(65, 'a'),        // 73 characters
      "wexo_gc_" + std::string(64, 'a'),        // another kind's prefix
      "wexo_en_" + std::string(63, 'a') + "g",  // not a hex digit
      "wexo_en_" + std::string(32, 'a') + " " + std::string(31, 'a'),
      "",
  };
  for (const std::string& token : refused) {
    for (const auto& build : {build_pairing_uri, build_pairing_qr_uri}) {
      auto link = build(kPinned, token);
      ASSERT_FALSE(link.has_value()) << token;
      EXPECT_EQ(link.error(), "Gateway authorization token is invalid");
    }
    EXPECT_EQ(pairing_web_link("http://h/pair#", kPinned, token).error(), "Gateway authorization token is invalid");
  }
  // Whitespace around the token is trimmed and uppercase hex digits pass; the next check shows
  // that their case is kept in the link.
  EXPECT_TRUE(build_pairing_uri(kPlain, "  " + upper + " \r\n").has_value());
  EXPECT_NE(build_pairing_uri(kPlain, upper).value().find("&token=" + upper), std::string::npos);
}

TEST(PairingLink, PageAddressIsTheServersOwnPairPage) {
  ServerConfig config;
  EXPECT_EQ(pairing_page_address(config), "http://127.0.0.1:6790/pair#");
  config.listen_address = *parse_socket_address("[::1]:7000");
  EXPECT_EQ(pairing_page_address(config), "http://[::1]:7000/pair#");
  // The configured address now wins over the listen address, which is still [::1]:7000, and its
  // trailing slash is not doubled before "pair".
  config.server_address = "https://wexo.example:8443/";
  EXPECT_EQ(pairing_page_address(config), "https://wexo.example:8443/pair#");
}

}  // namespace pairing_link_test
}  // namespace wexo::server
