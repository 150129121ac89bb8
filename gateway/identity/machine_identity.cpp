#include "gateway/identity/machine_identity.hpp"

#include <openssl/crypto.h>

#include <cstddef>

#include "common/bytes.hpp"
#include "common/crypto/ed25519.hpp"
#include "common/crypto/ed25519_pkcs8.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"

namespace wexo::gateway {
namespace {

std::string text(std::string_view message) { return std::string(message); }

// The Unicode White_Space code points: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. All lie below U+10000.
bool is_whitespace_code_point(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the well-formed UTF-8 sequence of `length` bytes at `pos` encodes a white-space code
// point (one to three bytes, shortest form only).
bool whitespace_at(std::string_view s, std::size_t pos, std::size_t length) {
  const auto byte = [&](std::size_t i) -> char32_t { return static_cast<unsigned char>(s[pos + i]); };
  char32_t c = 0;
  if (length == 1) {
    c = byte(0);
    if (c >= 0x80) return false;
  } else if (length == 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80) {
    c = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    if (c < 0x80) return false;
  } else if (length == 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
    c = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    if (c < 0x800) return false;
  } else {
    return false;
  }
  return is_whitespace_code_point(c);
}

// The text without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view s) {
  const auto strip = [&s](bool front) {
    for (std::size_t length = 1; length <= 3 && length <= s.size(); ++length) {
      if (whitespace_at(s, front ? 0 : s.size() - length, length)) {
        front ? s.remove_prefix(length) : s.remove_suffix(length);
        return true;
      }
    }
    return false;
  };
  while (strip(true)) {
  }
  while (strip(false)) {
  }
  return s;
}

Result<Bytes, std::string> decode_base64url(std::string_view encoded) {
  return base64_decode(encoded, Base64::url_safe_no_pad);
}

std::string encode_base64url(crypto::ByteView bytes) {
  return base64_encode(ByteView(bytes.data(), bytes.size()), Base64::url_safe_no_pad);
}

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

std::string machine_id_for_public_key(crypto::ByteView public_key) {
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

Result<MachineIdentity, std::string> MachineIdentity::from_pkcs8_document(crypto::ByteView document) {
  auto pair = crypto::ed25519_pkcs8_v2_parse(document);
  if (!pair) return unexpected(text(kMachinePrivateKeyInvalid));
  MachineIdentity identity;
  identity.machine_id = machine_id_for_public_key(pair->public_key());
  identity.public_key = encode_base64url(pair->public_key());
  identity.private_key_pkcs8 = encode_base64url(document);
  return identity;
}

Result<MachineIdentity, std::string> MachineIdentity::from_private_key(std::string_view private_key_text) {
  auto document = decode_base64url(trim_unicode_whitespace(private_key_text));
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

Result<std::string, std::string> MachineIdentity::sign_machine_proof(crypto::ByteView message) const {
  WEXO_TRY(const crypto::Ed25519KeyPair pair, key_pair_of(private_key_pkcs8));
  return encode_base64url(pair.sign(message));
}

Result<void, std::string> check_machine_proof_timestamp(std::uint64_t now_ms, std::uint64_t signed_at_ms) {
  const std::uint64_t distance = now_ms > signed_at_ms ? now_ms - signed_at_ms : signed_at_ms - now_ms;
  if (distance > kMachineProofWindowMs) return unexpected(text(kMachineProofTimestampOutsideWindow));
  return {};
}

Result<void, std::string> verify_machine_proof_signature(std::string_view machine_id, std::string_view public_key,
                                                         std::string_view signature, crypto::ByteView message) {
  auto key = decode_base64url(trim_unicode_whitespace(public_key));
  if (!key) return unexpected(text(kMachinePublicKeyInvalid));
  if (machine_id_for_public_key(*key) != machine_id) return unexpected(text(kMachineIdKeyMismatch));
  auto signature_bytes = decode_base64url(trim_unicode_whitespace(signature));
  if (!signature_bytes || !crypto::ed25519_verify(*key, message, *signature_bytes)) {
    return unexpected(text(kMachineSignatureInvalid));
  }
  return {};
}

}  // namespace wexo::gateway
