// The device-auth text and the "device" member of an OpenClaw connect request.
#include "gateway/openclaw/device_proof.hpp"

#include "common/crypto/ed25519.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"
#include "common/json/writer.hpp"

#include <gtest/gtest.h>

namespace wexo::openclaw {
namespace device_proof_test {

// Lower-case hex of the SHA-256 of the 32-byte public key at the end of the document below.
constexpr std::string_view kDeviceId = "39f713d0a644253f04529421b9f51b9b08979d08295959c4f3990ee617f5139f";

OpenClawDeviceIdentity rfc_identity() {
  // 16 leading bytes, the 32-byte seed, 3 bytes, then the 32-byte public key: 83 bytes in all. A
  // fixed key keeps the device id and public key the same on every run.
  const Bytes document = hex_decode(
                             "3051020101300506032b657004220420"
                             "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"
                             "812100"
                             "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")
                             .value();
  return OpenClawDeviceIdentity::from_pkcs8(document).value();
}

// Has readable texts but can't sign, so the proof gets as far as the signature and has to pass the
// error on.
class FailingSigner final : public OpenClawDeviceSigner {
 public:
  std::string_view device_id() const override { return "dev"; }
  std::string_view public_key() const override { return "pk"; }
  Result<std::string, std::string> sign(ByteView) const override { return unexpected(std::string("signer offline")); }
};

TEST(OpenClawDeviceProof, PayloadHasElevenFields) {
  // The bar at the end counts: it closes the tenth field and leaves the eleventh empty. The
  // platform text is trimmed and lower-cased, so " Windows\n" is signed as "windows".
  EXPECT_EQ(openclaw_device_auth_payload("dev", 1700000000000, "tok", "n-1", " Windows\n"),
            "v3|dev|gateway-client|backend|operator|operator.read,operator.write,operator.admin|1700000000000|tok|"
            "n-1|windows|");
  // A missing token and an empty nonce keep their bars, which gives "0|||windows|". The number of
  // fields is thus the same with or without them.
  EXPECT_EQ(openclaw_device_auth_payload("dev", 0, std::nullopt, "", "windows"),
            "v3|dev|gateway-client|backend|operator|operator.read,operator.write,operator.admin|0|||windows|");
}

TEST(OpenClawDeviceProof, DeviceMemberCarriesAVerifiableSignature) {
  const OpenClawDeviceIdentity identity = rfc_identity();
  auto device = openclaw_device_proof(identity, 1700000000123, "", "nonce-7");
  ASSERT_TRUE(device) << device.error();
  // The signature is taken from the result and placed into the expected text. That comparison
  // fixes the members and their order; whether the signature is right is checked separately below.
  const std::string signature = (*device)["signature"].get<std::string>();
  EXPECT_EQ(json::write_json(*device), R"({"id":")" + std::string(kDeviceId) + R"(","publicKey":")" +
                                           std::string(identity.public_key()) + R"(","signature":")" + signature +
                                           R"(","signedAt":1700000000123,"nonce":"nonce-7"})");
  // An empty token is signed as none.
  const std::string payload =
      openclaw_device_auth_payload(kDeviceId, 1700000000123, std::nullopt, "nonce-7", "windows");
  // The payload is rebuilt from the same time and nonce that the member shows. Verification would
  // fail if the proof had signed other values than it sends.
  EXPECT_TRUE(crypto::ed25519_verify(base64_decode(identity.public_key(), Base64::url_safe_no_pad).value(),
                                     as_bytes(payload), base64_decode(signature, Base64::url_safe_no_pad).value()));
}

TEST(OpenClawDeviceProof, SignerFailureIsReturnedUnchanged) {
  auto device = openclaw_device_proof(FailingSigner{}, 1, "t", "n");
  // Checked before error() is read, since a proof that succeeded would have no error to compare.
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "signer offline");
}

}  // namespace device_proof_test
}  // namespace wexo::openclaw
