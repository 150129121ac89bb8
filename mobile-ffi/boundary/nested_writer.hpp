#pragma once
// NestedWriter: writes a value's nested encoding (big-endian integers, int32 length prefixes, tag
// bytes, int32 variant indexes from 1) straight into a library-allocated ByteBuffer, so a lowered
// value is copied once. A length above 2,147,483,647 is a BoundaryFault, never a wrapped length.
//
//   NestedWriter out;
//   out.put_string(endpoint.host);
//   out.put_u16(endpoint.port);
//   ByteBuffer buffer = std::move(out).finish();

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bytes.hpp"
#include "wexo_mobile_ffi.h"

namespace wexo::mobile_ffi {

class NestedWriter {
 public:
  NestedWriter() = default;
  explicit NestedWriter(std::size_t size_hint);
  ~NestedWriter();
  NestedWriter(const NestedWriter&) = delete;
  NestedWriter& operator=(const NestedWriter&) = delete;

  void put_u8(std::uint8_t value);
  void put_bool(bool value) { put_u8(value ? 1 : 0); }
  void put_u16(std::uint16_t value);
  void put_u32(std::uint32_t value);
  void put_u64(std::uint64_t value);
  void put_i32(std::int32_t value) { put_u32(static_cast<std::uint32_t>(value)); }
  // An int32 length or count; above the int32 range is a fault.
  void put_length(std::size_t length);
  void put_string(std::string_view text);
  void put_bytes(ByteView bytes);
  // The int32 index (from 1) of an enumeration variant or error.
  void put_variant(std::int32_t index) { put_i32(index); }
  void put_optional_string(const std::optional<std::string>& text);

  // The written bytes; the writer is left empty.
  ByteBuffer finish() &&;

 private:
  void append(const void* data, std::size_t size);

  ByteBuffer buffer_{0, 0, nullptr};
};

}  // namespace wexo::mobile_ffi
