#pragma once
// The library's side of ByteBuffer: its allocator (malloc and free, so that reserve can grow a buffer
// in place), the record check applied to every buffer the host hands over, and the copies between
// buffers and the library's own bytes and texts. Faults throw BoundaryFault.
//
//   ByteBuffer out = buffer_from_text("ws://localhost/v1/agent-gateway/connect");
//   OwnedBuffer in(host_buffer);             // checked, freed when `in` goes
//   std::string_view text = in.text();

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "wexo_mobile_ffi.h"

namespace wexo::mobile_ffi {

// The zero value of a buffer result: {0, 0, NULL}.
inline ByteBuffer empty_buffer() noexcept { return ByteBuffer{0, 0, nullptr}; }

// The buffer record rules: NULL data only with capacity and len 0, len never above capacity.
void check_buffer(const ByteBuffer& buffer);

// `size` zero bytes.
ByteBuffer allocate_buffer(std::uint64_t size);
// A copy of `bytes` (an empty input gives the empty buffer).
ByteBuffer buffer_from_bytes(ByteView bytes);
inline ByteBuffer buffer_from_text(std::string_view text) { return buffer_from_bytes(as_bytes(text)); }
// The buffer function behind copy-in: checks the host's record, then copies.
ByteBuffer buffer_from_host(const HostBytes& bytes);
// Consumes `buffer`; the result keeps its bytes and has capacity >= len + additional.
ByteBuffer reserve_buffer(ByteBuffer buffer, std::uint64_t additional);
// Checks and releases a buffer.
void free_buffer(ByteBuffer buffer);

// A buffer the library has taken over: checked on arrival, released when the owner goes.
class OwnedBuffer {
 public:
  explicit OwnedBuffer(ByteBuffer buffer);
  ~OwnedBuffer();
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;

  ByteView bytes() const noexcept { return {buffer_.data, static_cast<std::size_t>(buffer_.len)}; }
  std::string_view text() const noexcept {
    return {reinterpret_cast<const char*>(buffer_.data), static_cast<std::size_t>(buffer_.len)};
  }

 private:
  ByteBuffer buffer_;
};

// A buffer argument taken over before any argument is read, so that a call that ends early (a bad
// handle, an unreadable earlier argument) still releases every buffer it was given. Nothing is
// checked on arrival; release() hands the buffer on to its reader (string_argument, lift_argument),
// and a buffer never handed on is released when the owner goes, unless its record is malformed
// (then it is not ours to free).
class TakenBuffer {
 public:
  explicit TakenBuffer(ByteBuffer buffer) noexcept : buffer_(buffer) {}
  ~TakenBuffer();
  TakenBuffer(const TakenBuffer&) = delete;
  TakenBuffer& operator=(const TakenBuffer&) = delete;

  ByteBuffer release() noexcept {
    const ByteBuffer out = buffer_;
    buffer_ = empty_buffer();
    return out;
  }

 private:
  ByteBuffer buffer_;
};

}  // namespace wexo::mobile_ffi
