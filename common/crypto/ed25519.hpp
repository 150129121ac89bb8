#pragma once
// Ed25519 (RFC 8032, pure, deterministic) with raw 32-byte keys, on OpenSSL.
//
//   WEXO_TRY(auto pair, crypto::Ed25519KeyPair::generate());
//   crypto::Ed25519Signature sig = pair.sign(message);
//   bool ok = crypto::ed25519_verify(pair.public_key(), message, sig);
//
// The PKCS#8 document form of a key pair is in common/crypto/ed25519_pkcs8.hpp. Only generate() can
// fail as a value (random source); an OpenSSL internal fault elsewhere throws std::runtime_error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/bytes.hpp"
#include "common/result.hpp"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY, kept out of this header

namespace wexo::crypto {

inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
using Ed25519Seed = std::array<std::uint8_t, kEd25519SeedSize>;  // the private key of RFC 8032
using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

// A private seed with its public key, ready to sign. Copies share the OpenSSL key (signing is safe
// from many threads at once); each copy wipes its seed from memory when it is destroyed.
class Ed25519KeyPair {
 public:
  // A new key pair from the secure random source; fails with an error text when that fails.
  static Result<Ed25519KeyPair, std::string> generate();
  // The key pair of a seed. Every 32-byte seed is valid.
  static Ed25519KeyPair from_seed(const Ed25519Seed& seed);

  Ed25519KeyPair(const Ed25519KeyPair&) = default;
  Ed25519KeyPair(Ed25519KeyPair&&) noexcept = default;
  Ed25519KeyPair& operator=(const Ed25519KeyPair&) = default;
  Ed25519KeyPair& operator=(Ed25519KeyPair&&) noexcept = default;
  ~Ed25519KeyPair();

  const Ed25519Seed& seed() const noexcept { return seed_; }
  const Ed25519PublicKey& public_key() const noexcept { return public_key_; }

  // The 64-byte signature of `message`. Deterministic: the same message gives the same signature.
  Ed25519Signature sign(ByteView message) const;

 private:
  Ed25519KeyPair() = default;
  std::shared_ptr<evp_pkey_st> key_;
  Ed25519Seed seed_{};
  Ed25519PublicKey public_key_{};
};

// The public key that belongs to `seed`.
Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed);

// True when `signature` is a valid signature of `message` under `public_key`. A public key that is not
// 32 bytes, a signature that is not 64 bytes or a key that is not a valid curve point give false.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace wexo::crypto
