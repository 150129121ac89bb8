#pragma once
// The gateway's long-lived Ed25519 machine identity, and the checks the Server applies to a machine
// proof made with it.
//
//   WEXO_TRY(auto identity, MachineIdentity::generate());
//   std::string text = protocol::build_machine_proof_message(...);
//   WEXO_TRY(auto signature, identity.sign_machine_proof(text));
//   // Server side:
//   WEXO_CHECK(check_machine_proof_timestamp(now_ms, signed_at));
//   WEXO_CHECK(verify_machine_proof_signature(id, public_key, signature, text));
//
// Keys and signatures travel as base64url without padding; the machine id is "machine-" followed by
// the 64 lowercase hex digits of the SHA-256 digest of the raw public key. Only the machine id and the
// public key ever leave the machine.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace wexo::gateway {

inline constexpr std::string_view kMachineIdPrefix = "machine-";
// Largest distance, either way, between the checker's clock and a proof's signing time.
inline constexpr std::uint64_t kMachineProofWindowMs = 300'000;

// Error texts of this module.
inline constexpr std::string_view kMachineIdentityGenerateFailed = "could not generate Gateway machine identity";
inline constexpr std::string_view kMachinePrivateKeyInvalid = "Gateway machine private key is invalid";
inline constexpr std::string_view kMachineIdentityMismatch = "Gateway machine identity does not match its private key";
inline constexpr std::string_view kMachineProofTimestampOutsideWindow =
    "Gateway machine signature timestamp is outside the allowed window";
inline constexpr std::string_view kMachinePublicKeyInvalid = "Gateway machine public key is invalid";
inline constexpr std::string_view kMachineIdKeyMismatch = "Gateway machine id does not match its public key";
inline constexpr std::string_view kMachineSignatureInvalid = "Gateway machine signature is invalid";

// The identity record. Its JSON form (members `machineId`, `publicKey`, `privateKeyPkcs8`, in this
// order, all required, unknown members refused) is declared in machine_identity_json.hpp.
struct MachineIdentity {
  std::string machine_id;         // "machine-" + 64 lowercase hex digits (72 characters)
  std::string public_key;         // 32 raw bytes, base64url without padding (43 characters)
  std::string private_key_pkcs8;  // the 83-byte PKCS#8 v2 document, base64url without padding (111)

  // A fresh key pair from the secure random source; fails with kMachineIdentityGenerateFailed.
  static Result<MachineIdentity, std::string> generate();

  // Rebuilds the identity from a stored private-key text: white space (Unicode) at both ends is
  // removed, the rest must be strict base64url without padding of a PKCS#8 v2 Ed25519 document whose
  // public key belongs to its seed. The result holds the canonical text. Fails with
  // kMachinePrivateKeyInvalid.
  static Result<MachineIdentity, std::string> from_private_key(std::string_view text);

  // The identity of raw PKCS#8 v2 bytes; `private_key_pkcs8` encodes the bytes exactly as given.
  // Fails with kMachinePrivateKeyInvalid (a version 1 document without public key included).
  static Result<MachineIdentity, std::string> from_pkcs8_document(ByteView document);

  // Checks a stored record: its private key must rebuild (error of from_private_key unchanged), and
  // the rebuilt machine id and public key must equal the stored ones byte for byte, else
  // kMachineIdentityMismatch.
  Result<void, std::string> ensure_matches_private_key() const;

  // The deterministic Ed25519 signature of the UTF-8 bytes of `message`, base64url without padding (86
  // characters). The stored private key is decoded exactly as stored, without trimming; fails with
  // kMachinePrivateKeyInvalid.
  Result<std::string, std::string> sign_machine_proof(std::string_view message) const;

  friend bool operator==(const MachineIdentity&, const MachineIdentity&) = default;
};

// "machine-" followed by the lowercase hex SHA-256 digest of `public_key` (any length).
std::string machine_id_for_public_key(ByteView public_key);

// Succeeds when `now_ms` and `signed_at_ms` differ by at most kMachineProofWindowMs in either
// direction; fails with kMachineProofTimestampOutsideWindow.
Result<void, std::string> check_machine_proof_timestamp(std::uint64_t now_ms, std::uint64_t signed_at_ms);

// Checks a received proof, in this order: the public-key text (trimmed) decodes as base64url, else
// kMachinePublicKeyInvalid; `machine_id` equals machine_id_for_public_key of those bytes exactly, else
// kMachineIdKeyMismatch; the signature text (trimmed) decodes and is a valid Ed25519 signature of
// `message` under a 32-byte key, else kMachineSignatureInvalid.
Result<void, std::string> verify_machine_proof_signature(std::string_view machine_id, std::string_view public_key,
                                                         std::string_view signature, std::string_view message);

}  // namespace wexo::gateway
