#include "mobile-ffi/boundary/byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "mobile-ffi/boundary/boundary_fault.hpp"

namespace wexo::mobile_ffi {

namespace {

std::uint8_t* allocate_or_fault(std::uint64_t size, bool zeroed) {
  if (size > std::numeric_limits<std::size_t>::max() / 2) {
    throw BoundaryFault(fmt::format("ByteBuffer of {} bytes cannot be allocated", size));
  }
  void* data = zeroed ? std::calloc(static_cast<std::size_t>(size), 1) : std::malloc(static_cast<std::size_t>(size));
  if (data == nullptr) throw BoundaryFault(fmt::format("ByteBuffer of {} bytes cannot be allocated", size));
  return static_cast<std::uint8_t*>(data);
}

}  // namespace

void check_buffer(const ByteBuffer& buffer) {
  if (buffer.data == nullptr && (buffer.capacity != 0 || buffer.len != 0)) {
    throw BoundaryFault(fmt::format("ByteBuffer has no data but capacity {} and len {}", buffer.capacity, buffer.len));
  }
  if (buffer.len > buffer.capacity) {
    throw BoundaryFault(fmt::format("ByteBuffer len {} exceeds its capacity {}", buffer.len, buffer.capacity));
  }
}

ByteBuffer allocate_buffer(std::uint64_t size) {
  if (size == 0) return empty_buffer();
  return ByteBuffer{size, size, allocate_or_fault(size, true)};
}

ByteBuffer buffer_from_bytes(ByteView bytes) {
  if (bytes.empty()) return empty_buffer();
  ByteBuffer buffer{bytes.size(), bytes.size(), allocate_or_fault(bytes.size(), false)};
  std::memcpy(buffer.data, bytes.data(), bytes.size());
  return buffer;
}

ByteBuffer buffer_from_host(const HostBytes& bytes) {
  if (bytes.len < 0) throw BoundaryFault("bytes length negative or overflowed");
  if (bytes.data == nullptr) {
    if (bytes.len != 0) throw BoundaryFault(fmt::format("HostBytes has no data but len {}", bytes.len));
    return empty_buffer();
  }
  return buffer_from_bytes(ByteView(bytes.data, static_cast<std::size_t>(bytes.len)));
}

ByteBuffer reserve_buffer(ByteBuffer buffer, std::uint64_t additional) {
  check_buffer(buffer);
  // The buffer is consumed: a size that cannot be allocated releases it before the fault.
  const auto refuse = [&](const std::string& text) {
    free_buffer(buffer);
    return BoundaryFault(text);
  };
  if (additional > std::numeric_limits<std::uint64_t>::max() - buffer.len) {
    throw refuse(fmt::format("ByteBuffer of {} + {} bytes cannot be allocated", buffer.len, additional));
  }
  const std::uint64_t wanted = buffer.len + additional;
  if (wanted <= buffer.capacity) return buffer;
  if (wanted > std::numeric_limits<std::size_t>::max() / 2) {
    throw refuse(fmt::format("ByteBuffer of {} bytes cannot be allocated", wanted));
  }
  // Only a buffer with capacity holds storage of ours; a data pointer with capacity 0 is not freed.
  void* grown = std::realloc(buffer.capacity == 0 ? nullptr : buffer.data, static_cast<std::size_t>(wanted));
  if (grown == nullptr) throw refuse(fmt::format("ByteBuffer of {} bytes cannot be allocated", wanted));
  return ByteBuffer{wanted, buffer.len, static_cast<std::uint8_t*>(grown)};
}

void free_buffer(ByteBuffer buffer) {
  check_buffer(buffer);
  if (buffer.capacity != 0) std::free(buffer.data);
}

TakenBuffer::~TakenBuffer() {
  const bool well_formed =
      !(buffer_.data == nullptr && (buffer_.capacity != 0 || buffer_.len != 0)) && buffer_.len <= buffer_.capacity;
  if (well_formed && buffer_.capacity != 0) std::free(buffer_.data);
}

OwnedBuffer::OwnedBuffer(ByteBuffer buffer) : buffer_(buffer) { check_buffer(buffer_); }

OwnedBuffer::~OwnedBuffer() {
  if (buffer_.capacity != 0) std::free(buffer_.data);
}

}  // namespace wexo::mobile_ffi
