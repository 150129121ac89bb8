#pragma once
// AES-256-GCM authenticated encryption on OpenSSL.
//
// Two layers:
//  - aes256_gcm_seal / aes256_gcm_open take the nonce apart; the sealed form is ciphertext || 16-byte tag.
//  - aes256_gcm_seal_box / aes256_gcm_open_box draw a random 12-byte nonce and carry it in front:
//    nonce (12) || ciphertext || tag (16). This is the form secrets at rest are stored in.
// A nonce must never be used twice with the same key; prefer the box form, which draws a fresh one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace wexo::crypto {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;
using Aes256Key = std::array<std::uint8_t, kAes256KeySize>;  // the same type as Sha256Digest
using AesGcmNonce = std::array<std::uint8_t, kAesGcmNonceSize>;

// Error text of every failed open: wrong key, wrong nonce, wrong additional data, altered or
// truncated input. Deliberately one text, so a caller cannot tell the cases apart.
inline constexpr const char* kAesGcmOpenFailed = "AES-256-GCM authentication failed";

// ciphertext || tag. Fails only on an OpenSSL internal fault.
Result<Bytes, std::string> aes256_gcm_seal(const Aes256Key& key, const AesGcmNonce& nonce, ByteView plaintext,
                                           ByteView additional_data = {});
// The plaintext of ciphertext || tag, or kAesGcmOpenFailed.
Result<Bytes, std::string> aes256_gcm_open(const Aes256Key& key, const AesGcmNonce& nonce, ByteView sealed,
                                           ByteView additional_data = {});

// nonce || ciphertext || tag with a fresh random nonce. Fails when the random source or OpenSSL fails.
Result<Bytes, std::string> aes256_gcm_seal_box(const Aes256Key& key, ByteView plaintext, ByteView additional_data = {});
// The plaintext of a box; a box shorter than 28 bytes or one that does not authenticate gives
// kAesGcmOpenFailed.
Result<Bytes, std::string> aes256_gcm_open_box(const Aes256Key& key, ByteView box, ByteView additional_data = {});

}  // namespace wexo::crypto
