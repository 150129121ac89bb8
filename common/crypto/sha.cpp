/*
 * Computes SHA-256 and SHA-384 through OpenSSL, either in one call or piecewise through
 * DigestStream. Both routes use the same two digest objects, looked up on first use and then
 * shared by the whole process. A stream is initialised by its constructor and again by finish, so
 * one object can hash several messages in turn.
 */
#include "common/crypto/sha.hpp"

#include <openssl/evp.h>

#include "common/crypto/openssl_failure.hpp"

namespace wexo::crypto {
namespace {

// Fetched once: a digest named by EVP_sha256() and its kin is looked up again in OpenSSL 3's
// provider tables (under a lock) every time a context starts with it.
const EVP_MD* fetched(const char* name, const EVP_MD* legacy) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  if (EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr)) return md;  // kept for the process's life
#else
  (void)name;
#endif
  // Reached when the fetch yields nothing, or on OpenSSL before 3.0; the built-in digest object
  // then serves instead.
  return legacy;
}

const EVP_MD* sha256_md() {
  // Initialisation of a function-local static runs once even when several threads arrive together.
  static const EVP_MD* const md = fetched("SHA256", EVP_sha256());
  return md;
}

const EVP_MD* sha384_md() {
  static const EVP_MD* const md = fetched("SHA384", EVP_sha384());
  return md;
}

const EVP_MD* algorithm_md(detail::DigestStream::Algorithm algorithm) {
  return algorithm == detail::DigestStream::Algorithm::sha256 ? sha256_md() : sha384_md();
}

template <typename Digest>
Digest one_shot(ByteView data, const EVP_MD* md) {
  Digest digest;
  unsigned int size = 0;
  // The size check ties the digest type to the algorithm: 32 bytes for SHA-256, 48 for SHA-384.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, md, nullptr) != 1 || size != digest.size()) {
    detail::throw_openssl_failure("digest failed");
  }
  return digest;
}

}  // namespace

Sha256Digest sha256(ByteView data) { return one_shot<Sha256Digest>(data, sha256_md()); }
Sha384Digest sha384(ByteView data) { return one_shot<Sha384Digest>(data, sha384_md()); }

namespace detail {

void DigestStream::Free::operator()(evp_md_ctx_st* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

DigestStream::DigestStream(Algorithm algorithm) : algorithm_(algorithm), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), algorithm_md(algorithm_), nullptr) != 1) {
    throw_openssl_failure("digest initialisation failed");
  }
}

void DigestStream::update(ByteView data) {
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) throw_openssl_failure("digest update failed");
}

// `out` needs room for the whole digest, since OpenSSL writes it before `size` is compared with
// the written length. The second initialisation discards the old state and readies the context for
// the next message.
void DigestStream::finish(std::uint8_t* out, std::size_t size) {
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), out, &written) != 1 || written != size ||
      EVP_DigestInit_ex(ctx_.get(), algorithm_md(algorithm_), nullptr) != 1) {
    throw_openssl_failure("digest finish failed");
  }
}

}  // namespace detail
}  // namespace wexo::crypto
