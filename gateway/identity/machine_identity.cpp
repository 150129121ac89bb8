#include "gateway/identity/machine_identity.hpp"

#include <openssl/crypto.h>

#include <cstddef>

#include "common/bytes.hpp"
#include "common/crypto/ed25519.hpp"
#include "common/crypto/ed25519_pkcs8.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"
#include "common/text/unicode.hpp"

namespace wexo::gateway {
namespace {

std::string text(std::string_view message) { return std::string(message); }

Result<Bytes, std::string> decode_base64url(std::string_view encoded) {
  return base64_decode(encoded, Base64::url_safe_no_pad);
}

std::string encode_base64url(ByteView bytes) { return base64_encode(bytes, Base64::url_safe_no_pad); }

// The key pair held in a stored private-key text, decoded exactly as given.
Result<crypto::Ed25519KeyPair, std::string> key_pair_of(std::string_view private_key_text) {
  auto document = decode_base64url(private_key_text);
  if (!document) return unexpected(text(kMachinePrivateKeyInvalid));
  auto pair = crypto::ed25519_pkcs8_v2_parse(*document);
  OPENSSL_cleanse(document->data(), document->size());
  if (!pair) return unexpected(text(kMachinePrivateKeyInvalid));
  return std::move(pair).value();
}

}  // namespace

std::string machine_id_for_public_key(ByteView public_key) {
  const crypto::Sha256Digest digest = crypto::sha256(public_key);
  std::string id(kMachineIdPrefix);
  id += hex_encode(ByteView(digest));
  return id;
}

Result<MachineIdentity, std::string> MachineIdentity::generate() {
  auto pair = crypto::Ed25519KeyPair::generate();
  if (!pair) return unexpected(text(kMachineIdentityGenerateFailed));
  Bytes document = crypto::ed25519_pkcs8_v2_encode(*pair);
  auto identity = from_pkcs8_document(document);
  OPENSSL_cleanse(document.data(), document.size());
  return identity;
}

Result<MachineIdentity, std::string> MachineIdentity::from_pkcs8_document(ByteView document) {
  auto pair = crypto::ed25519_pkcs8_v2_parse(document);
  if (!pair) return unexpected(text(kMachinePrivateKeyInvalid));
  MachineIdentity identity;
  identity.machine_id = machine_id_for_public_key(pair->public_key());
  identity.public_key = encode_base64url(pair->public_key());
  identity.private_key_pkcs8 = encode_base64url(document);
  return identity;
}

Result<MachineIdentity, std::string> MachineIdentity::from_private_key(std::string_view private_key_text) {
  auto document = decode_base64url(trim_whitespace(private_key_text));
  if (!document) return unexpected(text(kMachinePrivateKeyInvalid));
  auto identity = from_pkcs8_document(*document);
  OPENSSL_cleanse(document->data(), document->size());
  return identity;
}

Result<void, std::string> MachineIdentity::ensure_matches_private_key() const {
  WEXO_TRY(const MachineIdentity rebuilt, from_private_key(private_key_pkcs8));
  if (rebuilt.machine_id != machine_id || rebuilt.public_key != public_key) {
    return unexpected(text(kMachineIdentityMismatch));
  }
  return {};
}

Result<std::string, std::string> MachineIdentity::sign_machine_proof(std::string_view message) const {
  WEXO_TRY(const crypto::Ed25519KeyPair pair, key_pair_of(private_key_pkcs8));
  return encode_base64url(pair.sign(as_bytes(message)));
}

Result<void, std::string> check_machine_proof_timestamp(std::uint64_t now_ms, std::uint64_t signed_at_ms) {
  const std::uint64_t distance = now_ms > signed_at_ms ? now_ms - signed_at_ms : signed_at_ms - now_ms;
  if (distance > kMachineProofWindowMs) return unexpected(text(kMachineProofTimestampOutsideWindow));
  return {};
}

Result<void, std::string> verify_machine_proof_signature(std::string_view machine_id, std::string_view public_key,
                                                         std::string_view signature, std::string_view message) {
  auto key = decode_base64url(trim_whitespace(public_key));
  if (!key) return unexpected(text(kMachinePublicKeyInvalid));
  if (machine_id_for_public_key(*key) != machine_id) return unexpected(text(kMachineIdKeyMismatch));
  auto signature_bytes = decode_base64url(trim_whitespace(signature));
  if (!signature_bytes || !crypto::ed25519_verify(*key, as_bytes(message), *signature_bytes)) {
    return unexpected(text(kMachineSignatureInvalid));
  }
  return {};
}

}  // namespace wexo::gateway
