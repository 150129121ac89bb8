#pragma once
// The device proof an OpenClaw Gateway asks for: the connect code signs its device-auth payload
// through an OpenClawDeviceSigner, and OpenClawDeviceIdentity is the one implementation, an Ed25519
// key pair held in memory.
//
//   WEXO_TRY(auto identity, OpenClawDeviceIdentity::from_pkcs8(document));
//   const OpenClawDeviceSigner& signer = identity;
//   WEXO_TRY(std::string signature, signer.sign(as_bytes(payload)));   // 86 characters
//
// Texts: the device id is the 64 lowercase hex digits of the SHA-256 digest of the raw 32-byte public
// key; the public key and signatures are base64url without padding (43 and 86 characters).

#include "common/bytes.hpp"
#include "common/crypto/ed25519.hpp"
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace wexo::openclaw {

inline constexpr std::string_view kIdentityPrivateKeyInvalid = "OpenClaw device identity private key is invalid";

class OpenClawDeviceSigner {
 public:
  virtual ~OpenClawDeviceSigner() = default;
  virtual std::string_view device_id() const = 0;
  virtual std::string_view public_key() const = 0;
  // The signature text of `payload`, or an error text that ends the connect attempt unchanged.
  virtual Result<std::string, std::string> sign(ByteView payload) const = 0;
};

// Immutable after construction; every operation may run on any thread at the same time. The PKCS#8
// document is wiped from memory when the identity goes away.
class OpenClawDeviceIdentity final : public OpenClawDeviceSigner {
 public:
  // From an Ed25519 PKCS#8 version 2 document whose public key belongs to its seed; anything else
  // (a version 1 document included) fails with kIdentityPrivateKeyInvalid.
  static Result<OpenClawDeviceIdentity, std::string> from_pkcs8(ByteView document);

  OpenClawDeviceIdentity(const OpenClawDeviceIdentity&) = delete;
  OpenClawDeviceIdentity& operator=(const OpenClawDeviceIdentity&) = delete;
  OpenClawDeviceIdentity(OpenClawDeviceIdentity&& other) noexcept;
  OpenClawDeviceIdentity& operator=(OpenClawDeviceIdentity&&) = delete;
  ~OpenClawDeviceIdentity() override;

  std::string_view device_id() const override { return device_id_; }
  std::string_view public_key() const override { return public_key_; }
  const Bytes& private_key_pkcs8() const noexcept { return private_key_pkcs8_; }

  // Pure Ed25519 over the bytes as given; deterministic and never fails.
  Result<std::string, std::string> sign(ByteView payload) const override;
  std::string sign_text(std::string_view payload) const { return sign(as_bytes(payload)).value(); }

 private:
  OpenClawDeviceIdentity(Bytes document, crypto::Ed25519KeyPair key_pair);

  std::string device_id_;
  std::string public_key_;
  Bytes private_key_pkcs8_;
  crypto::Ed25519KeyPair key_pair_;
};

}  // namespace wexo::openclaw
