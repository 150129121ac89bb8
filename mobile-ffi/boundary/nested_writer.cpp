/*
 * Builds one growing byte buffer in which integers go out high byte first and text and byte runs
 * follow their int32 length. The put methods all end in append, the single place that grows the
 * buffer and copies into it. The writer owns the buffer until finish passes it to the caller; if
 * finish is not called, the destructor frees it.
 */
#include "mobile-ffi/boundary/nested_writer.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "mobile-ffi/boundary/boundary_fault.hpp"
#include "mobile-ffi/boundary/byte_buffer.hpp"

namespace wexo::mobile_ffi {

NestedWriter::NestedWriter(std::size_t size_hint) { buffer_ = reserve_buffer(buffer_, size_hint); }

NestedWriter::~NestedWriter() {
  if (buffer_.capacity != 0) free_buffer(buffer_);
}

void NestedWriter::append(const void* data, std::size_t size) {
  // An empty string_view may carry a null data pointer, which must not reach memcpy.
  if (size == 0) return;
  // Relies on len never exceeding capacity; subtracting avoids the overflow that len + size could
  // have.
  if (buffer_.capacity - buffer_.len < size) {
    // Doubling keeps a run of small appends linear.
    const std::uint64_t doubled = buffer_.capacity * 2;
    const std::uint64_t needed = buffer_.len + size;
    // reserve_buffer consumes the buffer, also when it fails.
    const ByteBuffer current = std::exchange(buffer_, empty_buffer());
    // The second argument counts from len, not from capacity: with capacity 16, len 14 and size 4,
    // doubled is 32, needed is 18, and 18 more bytes are requested.
    buffer_ = reserve_buffer(current, (doubled > needed ? doubled : needed) - current.len);
  }
  std::memcpy(buffer_.data + buffer_.len, data, size);
  buffer_.len += size;
}

void NestedWriter::put_u8(std::uint8_t value) { append(&value, 1); }

void NestedWriter::put_u16(std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  append(bytes, sizeof bytes);
}

void NestedWriter::put_u32(std::uint32_t value) {
  std::uint8_t bytes[4];
  // For 0x01020304 the shifts 24, 16, 8 and 0 give 01 02 03 04.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  append(bytes, sizeof bytes);
}

void NestedWriter::put_u64(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  append(bytes, sizeof bytes);
}

void NestedWriter::put_length(std::size_t length) {
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw BoundaryFault(fmt::format("length {} does not fit the int32 length prefix", length));
  }
  put_i32(static_cast<std::int32_t>(length));
}

void NestedWriter::put_string(std::string_view text) {
  put_length(text.size());
  append(text.data(), text.size());
}

void NestedWriter::put_bytes(ByteView bytes) {
  put_length(bytes.size());
  append(bytes.data(), bytes.size());
}

// An absent text is the single byte 0, while "ab" becomes 01 00 00 00 02 61 62.
void NestedWriter::put_optional_string(const std::optional<std::string>& text) {
  put_u8(text ? 1 : 0);
  if (text) put_string(*text);
}

ByteBuffer NestedWriter::finish() && {
  ByteBuffer out = buffer_;
  // Without this reset the destructor would free the buffer the caller now owns.
  buffer_ = empty_buffer();
  return out;
}

}  // namespace wexo::mobile_ffi
