/*
 * Creates Ed25519 keys from seeds and signs and verifies through OpenSSL's EVP interface. Key
 * creation runs through from_seed, which builds the OpenSSL key and derives the public half from
 * it; generate only supplies a random seed. Faults while creating a key or signing throw, while
 * verification turns every failure into false.
 */
#include "common/crypto/ed25519.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "common/crypto/openssl_failure.hpp"
#include "common/crypto/random.hpp"

namespace wexo::crypto {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

}  // namespace

Result<Ed25519KeyPair, std::string> Ed25519KeyPair::generate() {
  WEXO_TRY(Ed25519Seed seed, random_array<kEd25519SeedSize>());
  Ed25519KeyPair pair = from_seed(seed);
  // The pair keeps its own copy of the seed, so this local one can be wiped at once.
  OPENSSL_cleanse(seed.data(), seed.size());
  return pair;
}

Ed25519KeyPair Ed25519KeyPair::from_seed(const Ed25519Seed& seed) {
  Ed25519KeyPair pair;
  // The shared_ptr carries KeyFree, so the last copy of the pair frees the OpenSSL key.
  pair.key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), KeyFree{});
  // In and out value: the buffer's capacity goes in, the number of bytes written comes back and
  // must still be 32.
  std::size_t size = pair.public_key_.size();
  if (!pair.key_ || EVP_PKEY_get_raw_public_key(pair.key_.get(), pair.public_key_.data(), &size) != 1 ||
      size != pair.public_key_.size()) {
    detail::throw_openssl_failure("Ed25519 key creation failed");
  }
  pair.seed_ = seed;
  return pair;
}

// Moving a pair copies the seed array, so a moved-from pair still holds the seed and wipes it here
// as well.
Ed25519KeyPair::~Ed25519KeyPair() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

Ed25519Signature Ed25519KeyPair::sign(ByteView message) const {
  DigestContext ctx(EVP_MD_CTX_new());
  Ed25519Signature signature;
  std::size_t size = signature.size();
  // A moved-from pair has a null key_ and ends in the throw below. The digest argument stays null
  // because Ed25519 does its own hashing, and the message must go in whole through the one-shot
  // EVP_DigestSign.
  if (!ctx || !key_ || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
      size != signature.size()) {
    detail::throw_openssl_failure("Ed25519 signing failed");
  }
  return signature;
}

// The public key is copied out before the temporary pair is destroyed, which wipes that pair's
// seed.
Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed) { return Ed25519KeyPair::from_seed(seed).public_key(); }

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  DigestContext ctx(EVP_MD_CTX_new());
  const bool valid =
      key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A rejected signature or key can leave entries in the thread's OpenSSL error queue; without
  // clearing, a later failure could be reported with their text.
  if (!valid) ERR_clear_error();
  return valid;
}

}  // namespace wexo::crypto
