/*
 * Seals and opens data with AES-256-GCM through OpenSSL's EVP interface. start() prepares a
 * context for one direction, then the additional data goes in before the text. Sealing reads the
 * tag after the final step; opening sets it before that step, which does the check. The box
 * functions wrap this pair and keep the nonce in front of the sealed bytes.
 */
#include "common/crypto/aes_gcm.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "common/crypto/openssl_failure.hpp"
#include "common/crypto/random.hpp"

namespace wexo::crypto {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

constexpr std::size_t kMaxChunk = static_cast<std::size_t>(std::numeric_limits<int>::max());

// Feeds `data` through EVP_CipherUpdate in int-sized pieces; `out` null means additional data.
bool cipher_update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, ByteView data) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    // EVP_CipherUpdate takes an int length. With a 32-bit int, 3 GiB (3221225472 bytes) goes in as
    // 2147483647 and then 1073741825 bytes. Empty data makes no call and succeeds.
    const std::size_t size = std::min(kMaxChunk, data.size() - offset);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out == nullptr ? nullptr : out + offset, &written, data.data() + offset,
                         static_cast<int>(size)) != 1) {
      return false;
    }
    // GCM puts out as many bytes as it takes in, so the input offset also serves for `out` and
    // `written` is not needed.
    offset += size;
  }
  return true;
}

// Fetched once: EVP_aes_256_gcm() is looked up again in OpenSSL 3's provider tables (under a lock)
// every time a context starts with it.
const EVP_CIPHER* aes_256_gcm() {
  static const EVP_CIPHER* const cipher = []() -> const EVP_CIPHER* {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    if (EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)) return fetched;  // kept
#endif
    return EVP_aes_256_gcm();
  }();
  return cipher;
}

CipherContext start(const Aes256Key& key, const AesGcmNonce& nonce, bool encrypt) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return ctx;
  // The nonce length has to be set after the cipher is chosen and before the nonce is read, hence
  // two init calls. On failure the context comes back null, which both callers test.
  if (EVP_CipherInit_ex(ctx.get(), aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
    ctx.reset();
  }
  return ctx;
}

}  // namespace

Result<Bytes, std::string> aes256_gcm_seal(const Aes256Key& key, const AesGcmNonce& nonce, ByteView plaintext,
                                           ByteView additional_data) {
  CipherContext ctx = start(key, nonce, true);
  // Room for the text and the tag behind it: 100 bytes of plaintext give 116, with the tag at
  // offset 100.
  Bytes sealed(plaintext.size() + kAesGcmTagSize);
  std::array<std::uint8_t, 16> final_block;  // GCM writes nothing at the end; OpenSSL still wants room
  int final_size = 0;
  if (!ctx || !cipher_update(ctx.get(), nullptr, additional_data) ||
      !cipher_update(ctx.get(), sealed.data(), plaintext) ||
      EVP_CipherFinal_ex(ctx.get(), final_block.data(), &final_size) != 1 || final_size != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                          sealed.data() + plaintext.size()) != 1) {
    return unexpected(detail::openssl_error_text("AES-256-GCM sealing failed"));
  }
  return sealed;
}

Result<Bytes, std::string> aes256_gcm_open(const Aes256Key& key, const AesGcmNonce& nonce, ByteView sealed,
                                           ByteView additional_data) {
  if (sealed.size() < kAesGcmTagSize) return unexpected(std::string(kAesGcmOpenFailed));
  const std::size_t ciphertext_size = sealed.size() - kAesGcmTagSize;
  // The tag is handed to OpenSSL through a non-const pointer; give it a copy.
  std::array<std::uint8_t, kAesGcmTagSize> tag;
  std::copy_n(sealed.data() + ciphertext_size, kAesGcmTagSize, tag.begin());

  CipherContext ctx = start(key, nonce, false);
  Bytes plaintext(ciphertext_size);
  std::array<std::uint8_t, 16> final_block;
  int final_size = 0;
  // cipher_update() has already written plaintext before EVP_CipherFinal_ex compares the tag, so
  // the buffer counts for nothing until the whole chain holds.
  const bool ok = ctx && cipher_update(ctx.get(), nullptr, additional_data) &&
                  cipher_update(ctx.get(), plaintext.data(), ByteView(sealed.data(), ciphertext_size)) &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), final_block.data(), &final_size) == 1 && final_size == 0;
  if (!ok) {
    std::fill(plaintext.begin(), plaintext.end(), std::uint8_t{0});  // never hand out unauthenticated bytes
    // OpenSSL's error queue belongs to the thread; entries left here could turn up in the text of
    // a later, unrelated failure.
    ERR_clear_error();
    return unexpected(std::string(kAesGcmOpenFailed));
  }
  return plaintext;
}

Result<Bytes, std::string> aes256_gcm_seal_box(const Aes256Key& key, ByteView plaintext, ByteView additional_data) {
  WEXO_TRY(const AesGcmNonce nonce, random_array<kAesGcmNonceSize>());
  WEXO_TRY(Bytes sealed, aes256_gcm_seal(key, nonce, plaintext, additional_data));
  // 100 bytes of plaintext make a box of 12 + 116 = 128. The additional data is not stored in it,
  // so the caller must supply the same again to open it.
  Bytes box;
  box.reserve(nonce.size() + sealed.size());
  box.insert(box.end(), nonce.begin(), nonce.end());
  box.insert(box.end(), sealed.begin(), sealed.end());
  return box;
}

Result<Bytes, std::string> aes256_gcm_open_box(const Aes256Key& key, ByteView box, ByteView additional_data) {
  // 12 + 16 = 28 bytes is the box of an empty plaintext. The test also keeps the copy and the
  // subtraction below within the box.
  if (box.size() < kAesGcmNonceSize + kAesGcmTagSize) return unexpected(std::string(kAesGcmOpenFailed));
  AesGcmNonce nonce;
  std::copy_n(box.data(), kAesGcmNonceSize, nonce.begin());
  return aes256_gcm_open(key, nonce, ByteView(box.data() + kAesGcmNonceSize, box.size() - kAesGcmNonceSize),
                         additional_data);
}

}  // namespace wexo::crypto
