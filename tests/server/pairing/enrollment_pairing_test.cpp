// The pairing bundle of an enrollment token: links, QR payload, SVG and terminal QR code.
#include "server/pairing/enrollment_pairing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/pairing/pairing_link.hpp"
#include "server/pairing/pairing_qr.hpp"
#include "tests/server/pairing/qr_svg_reader.hpp"

namespace wexo::server {
namespace enrollment_pairing_test {

using wexo::testing::encoder_matrix_m;
using wexo::testing::expect_grid_matches;
using wexo::testing::read_qr_svg;

// Builds pairing bundles for a server identity without a certificate and for one with it, then
// checks each link against the expected query and each QR code against an encoding of the text it
// should carry. The presence of a certificate decides which link the SVG code holds: the web link
// without one, the deep link with one. The terminal code holds a deep link without the certificate
// in both cases.
const std::string kToken = "wexo_en_" + std::string(32, 'b') + "4" + std::string(31, 'c');
constexpr std::string_view kPage = "https://wexo.example/pair#";

// The SVG of the bundle holds exactly the payload named pairingQrUri.
void expect_svg_of(const Json& bundle) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
  ASSERT_TRUE(bundle["pairingQrSvg"].is_string());
  const auto read = read_qr_svg(bundle["pairingQrSvg"].get<std::string>());
  ASSERT_TRUE(read.has_value());
  expect_grid_matches(read->grid, encoder_matrix_m(bundle["pairingQrUri"].get<std::string>()));
}

TEST(EnrollmentPairing, UrlOnlyIdentityScansTheWebLink) {
  // The certificate and fingerprint are left empty, and the bundle must show them as JSON null,
  // not as empty strings.
  const ServerTlsIdentity identity{"http://127.0.0.1:6790", {}, {}};
  auto bundle = build_enrollment_pairing(kPage, identity, kToken);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().debug();
  // The server URL is percent-encoded, ":" as %3A and "/" as %2F, while the token goes in
  // unchanged.
  const std::string query = "server=http%3A%2F%2F127.0.0.1%3A6790&token=" + kToken;
  EXPECT_EQ((*bundle)["serverUrl"], "http://127.0.0.1:6790");
  EXPECT_TRUE((*bundle)["certificateDer"].is_null());
  EXPECT_TRUE((*bundle)["certificateSha256"].is_null());
  EXPECT_EQ((*bundle)["pairingUri"], std::string(kPage) + query);
  EXPECT_EQ((*bundle)["pairingDeepLink"], "wexo://gateway/enroll?" + query);
  EXPECT_EQ((*bundle)["pairingQrUri"], (*bundle)["pairingUri"]);
  EXPECT_EQ((*bundle)["pairingTerminalQr"], render_pairing_qr_text("wexo://gateway/enroll?" + query).value());
  expect_svg_of(*bundle);
  // The size pins the full set of keys, each of which is checked above, so a new key in the bundle
  // needs a change here.
  EXPECT_EQ(bundle->size(), 8u);
}

TEST(EnrollmentPairing, PinnedIdentityScansTheDeepLinkWhileTheOthersLeaveTheCertificateOut) {
  // The letter M needs no percent-encoding, so the certificate can be searched for in the link as
  // it stands.
  const std::string certificate(600, 'M');  // about the size of a P-256 certificate in base64
  const std::string fingerprint = "sha256:" + std::string(64, 'e');
  const ServerTlsIdentity identity{"https://wexo.example", certificate, fingerprint};
  auto bundle = build_enrollment_pairing(kPage, identity, kToken);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().debug();
  EXPECT_EQ((*bundle)["certificateDer"], certificate);
  EXPECT_EQ((*bundle)["certificateSha256"], fingerprint);
  const std::string deep_link = (*bundle)["pairingDeepLink"].get<std::string>();
  EXPECT_EQ(deep_link, build_pairing_uri(identity, kToken).value());
  EXPECT_NE(deep_link.find("&certificate=" + certificate), std::string::npos);
  EXPECT_EQ((*bundle)["pairingQrUri"], deep_link);
  expect_svg_of(*bundle);

  // The web link's fragment and the terminal's QR code carry server, token and fingerprint only.
  const std::string compact_query =
      "server=https%3A%2F%2Fwexo.example&token=" + kToken + "&fingerprint=sha256%3A" + std::string(64, 'e');
  const std::string web = (*bundle)["pairingUri"].get<std::string>();
  // Everything after "#" is compared, so a certificate slipping into the fragment would fail here.
  EXPECT_EQ(web.substr(web.find('#') + 1), compact_query);
  EXPECT_EQ((*bundle)["pairingTerminalQr"], render_pairing_qr_text("wexo://gateway/enroll?" + compact_query).value());
  // Guards against the terminal code being drawn from the full deep link, certificate included.
  EXPECT_NE((*bundle)["pairingTerminalQr"], render_pairing_qr_text(deep_link).value());
}

TEST(EnrollmentPairing, ATokenOfAnotherFormIsAnInternalError) {
  const ServerTlsIdentity identity{"http://127.0.0.1:6790", {}, {}};
  // kToken has 64 characters after its prefix; this one has five, and the builder must return an
  // error instead of a bundle.
  auto bundle = build_enrollment_pairing(kPage, identity, "wexo_en_short");
  ASSERT_FALSE(bundle.has_value());
  EXPECT_EQ(bundle.error().kind(), ApiError::Kind::Internal);
}

}  // namespace enrollment_pairing_test
}  // namespace wexo::server
