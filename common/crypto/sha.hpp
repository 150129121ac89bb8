#pragma once
// SHA-256 and SHA-384 on OpenSSL, one-shot and streaming.
//
//   auto digest = crypto::sha256(as_bytes("text"));    // std::array<std::uint8_t, 32>
//   crypto::Sha384 stream; stream.update(a).update(b); auto d = stream.finish();
//
// These cannot fail in normal operation; an OpenSSL internal fault throws std::runtime_error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bytes.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace wexo::crypto {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSha384Size = 48;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;
using Sha384Digest = std::array<std::uint8_t, kSha384Size>;

Sha256Digest sha256(ByteView data);
Sha384Digest sha384(ByteView data);

namespace detail {
// One EVP digest context; shared by the streaming classes below.
class DigestStream {
 public:
  enum class Algorithm { sha256, sha384 };
  explicit DigestStream(Algorithm algorithm);
  DigestStream(DigestStream&&) noexcept = default;
  DigestStream& operator=(DigestStream&&) noexcept = default;
  ~DigestStream() = default;

  void update(ByteView data);
  // Writes the digest and starts over, so the object can hash the next input.
  void finish(std::uint8_t* out, std::size_t size);

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const noexcept;
  };
  Algorithm algorithm_;
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};
}  // namespace detail

namespace detail {
// A streaming digest of one algorithm: update() any number of times, then finish(). finish() leaves
// the object ready for a new input. Move-only.
template <typename Digest, DigestStream::Algorithm kAlgorithm>
class StreamingDigest {
 public:
  StreamingDigest() : stream_(kAlgorithm) {}
  StreamingDigest& update(ByteView data) {
    stream_.update(data);
    return *this;
  }
  Digest finish() {
    Digest digest;
    stream_.finish(digest.data(), digest.size());
    return digest;
  }

 private:
  DigestStream stream_;
};
}  // namespace detail

using Sha256 = detail::StreamingDigest<Sha256Digest, detail::DigestStream::Algorithm::sha256>;
using Sha384 = detail::StreamingDigest<Sha384Digest, detail::DigestStream::Algorithm::sha384>;

}  // namespace wexo::crypto
