/*
 * Turns a PKCS#8 document into an in-memory signing identity. Parsing in from_pkcs8 is the only
 * way to a new one, since the constructor is private; the id and key texts are computed once
 * there, and signing uses the parsed pair.
 */
#include "gateway/openclaw/device_signer.hpp"

#include "common/crypto/ed25519_pkcs8.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"

#include <openssl/crypto.h>

#include <utility>

namespace wexo::openclaw {

Result<OpenClawDeviceIdentity, std::string> OpenClawDeviceIdentity::from_pkcs8(ByteView document) {
  auto pair = crypto::ed25519_pkcs8_v2_parse(document);
  if (!pair) return unexpected(std::string(kIdentityPrivateKeyInvalid));
  return OpenClawDeviceIdentity(Bytes(document.begin(), document.end()), std::move(*pair));
}

OpenClawDeviceIdentity::OpenClawDeviceIdentity(Bytes document, crypto::Ed25519KeyPair key_pair)
    : device_id_(hex_encode(crypto::sha256(key_pair.public_key()))),
      public_key_(base64_encode(key_pair.public_key(), Base64::url_safe_no_pad)),
      private_key_pkcs8_(std::move(document)),
      key_pair_(std::move(key_pair)) {}

OpenClawDeviceIdentity::OpenClawDeviceIdentity(OpenClawDeviceIdentity&& other) noexcept
    : device_id_(std::move(other.device_id_)),
      public_key_(std::move(other.public_key_)),
      private_key_pkcs8_(std::move(other.private_key_pkcs8_)),
      key_pair_(std::move(other.key_pair_)) {
  // Leaves the source with nothing to wipe; that duty passes to the new owner.
  other.private_key_pkcs8_.clear();
}

OpenClawDeviceIdentity::~OpenClawDeviceIdentity() {
  // A plain memset before the memory is freed could be optimized away; OPENSSL_cleanse is not.
  if (!private_key_pkcs8_.empty()) OPENSSL_cleanse(private_key_pkcs8_.data(), private_key_pkcs8_.size());
}

Result<std::string, std::string> OpenClawDeviceIdentity::sign(ByteView payload) const {
  const crypto::Ed25519Signature signature = key_pair_.sign(payload);
  return base64_encode(signature, Base64::url_safe_no_pad);
}

}  // namespace wexo::openclaw
