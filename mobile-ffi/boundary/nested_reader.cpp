/*
 * Decodes big-endian values from a byte view through one cursor that only moves forward.
 * Fixed-size reads check with need before take advances, larger reads are built from them, and
 * malformed input comes back as error text instead of an exception. A failed read does not rewind
 * the cursor, so decoding cannot resume after an error.
 */
#include "mobile-ffi/boundary/nested_reader.hpp"

#include <fmt/format.h>

#include "common/text/unicode.hpp"

namespace wexo::mobile_ffi {

ReadResult NestedReader::need(std::size_t count) const {
  if (remaining() < count) {
    return unexpected(fmt::format("not enough bytes remaining in buffer ({} < {})", remaining(), count));
  }
  return {};
}

// Requires a successful need(count) first, since subspan does not check its range. The result is a
// view into the buffer, not a copy.
ByteView NestedReader::take(std::size_t count) {
  const ByteView out = bytes_.subspan(position_, count);
  position_ += count;
  return out;
}

Read<std::uint8_t> NestedReader::u8() {
  WEXO_CHECK(need(1));
  return take(1)[0];
}

Read<bool> NestedReader::boolean() {
  WEXO_TRY(const std::uint8_t byte, u8());
  if (byte > 1) return unexpected(std::string("unexpected byte for Boolean"));
  return byte == 1;
}

Read<std::uint16_t> NestedReader::u16() {
  WEXO_CHECK(need(2));
  const ByteView b = take(2);
  // High byte first: 0x1A 0x86 gives 6656 + 134 = 6790.
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

Read<std::uint32_t> NestedReader::u32() {
  WEXO_CHECK(need(4));
  std::uint32_t value = 0;
  for (const std::uint8_t byte : take(4)) value = (value << 8) | byte;
  return value;
}

Read<std::uint64_t> NestedReader::u64() {
  WEXO_CHECK(need(8));
  std::uint64_t value = 0;
  for (const std::uint8_t byte : take(8)) value = (value << 8) | byte;
  return value;
}

Read<std::int32_t> NestedReader::i32() {
  WEXO_TRY(const std::uint32_t value, u32());
  return static_cast<std::int32_t>(value);
}

Read<std::size_t> NestedReader::length() {
  WEXO_TRY(const std::int32_t value, i32());
  // Lengths are signed on the wire. 0xFFFFFFFF arrives as -1 and must be refused before the cast,
  // which would make it a huge size.
  if (value < 0) return unexpected(fmt::format("negative length or count: {}", value));
  return static_cast<std::size_t>(value);
}

Read<std::string> NestedReader::string() {
  WEXO_TRY(const std::size_t size, length());
  // Checked before the copy, so a false length cannot cause an allocation larger than the bytes
  // left.
  WEXO_CHECK(need(size));
  const ByteView raw = take(size);
  std::string text(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (!is_valid_utf8(text)) return unexpected(std::string("invalid UTF-8 in string"));
  return text;
}

Read<Bytes> NestedReader::bytes() {
  WEXO_TRY(const std::size_t size, length());
  WEXO_CHECK(need(size));
  const ByteView raw = take(size);
  return Bytes(raw.begin(), raw.end());
}

Read<std::int32_t> NestedReader::variant(std::string_view name, std::int32_t count) {
  WEXO_TRY(const std::int32_t index, i32());
  // Indexes start at 1: with a count of 3, values 1 to 3 pass, while 0 and 4 fail.
  if (index < 1 || index > count) return unexpected(fmt::format("Invalid {} enum value: {}", name, index));
  return index;
}

Read<bool> NestedReader::optional_tag() {
  WEXO_TRY(const std::uint8_t tag, u8());
  if (tag > 1) return unexpected(std::string("unexpected tag byte for Option"));
  return tag == 1;
}

Read<std::optional<std::string>> NestedReader::optional_string() {
  WEXO_TRY(const bool present, optional_tag());
  if (!present) return std::optional<std::string>();
  WEXO_TRY(std::string text, string());
  return std::optional<std::string>(std::move(text));
}

ReadResult NestedReader::finish() const {
  // Leftover bytes mean the two sides disagree on the layout: 10 bytes with 8 read reports a count
  // of 2.
  if (remaining() != 0) {
    return unexpected(fmt::format("junk data left in buffer after lifting (count: {})", remaining()));
  }
  return {};
}

}  // namespace wexo::mobile_ffi
