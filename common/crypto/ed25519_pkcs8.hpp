#pragma once
// The PKCS#8 version 2 document of an Ed25519 key pair (RFC 5958 OneAsymmetricKey with the public key,
// in the RFC 8410 form), the form in which key pairs are stored. Exactly 83 bytes:
//
//   30 51 02 01 01 30 05 06 03 2B 65 70 04 22 04 20 | 32-byte seed | 81 21 00 | 32-byte public key
//
// OpenSSL neither writes nor reads this form, so it is built and checked here byte for byte. Reading
// accepts only this exact layout; a version 1 document (without the public key) and a document whose
// public key does not belong to its seed are refused.

#include <cstddef>
#include <string>

#include "common/bytes.hpp"
#include "common/crypto/ed25519.hpp"
#include "common/result.hpp"

namespace wexo::crypto {

inline constexpr std::size_t kEd25519Pkcs8V2Size = 83;

// Error texts of ed25519_pkcs8_v2_parse (callers usually replace them with their own message).
inline constexpr const char* kPkcs8VersionOneRefused = "Ed25519 PKCS#8 version 1 document without public key";
inline constexpr const char* kPkcs8Malformed = "not an Ed25519 PKCS#8 version 2 document";
inline constexpr const char* kPkcs8KeyMismatch = "Ed25519 PKCS#8 public key does not belong to its seed";

// The 83-byte document of `pair`.
Bytes ed25519_pkcs8_v2_encode(const Ed25519KeyPair& pair);

// The key pair of a document; fails with one of the texts above.
Result<Ed25519KeyPair, std::string> ed25519_pkcs8_v2_parse(ByteView document);

}  // namespace wexo::crypto
