#pragma once
// NestedReader: reads a host-produced nested encoding with the boundary's checks. Every read
// fails with the reason text the host sees after "Failed to convert arg '<name>':\n":
//   "not enough bytes remaining in buffer (4 < 10)", "negative length or count: -1",
//   "invalid UTF-8 in string", "unexpected tag byte for Option", "unexpected byte for Boolean",
//   "Invalid WexoProviderStage enum value: 8", "junk data left in buffer after lifting (count: 1)".
//
//   NestedReader in(bytes);
//   WEXO_TRY(std::string host, in.string());
//   WEXO_TRY(std::uint16_t port, in.u16());
//   WEXO_CHECK(in.finish());

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace wexo::mobile_ffi {

// The reason a value could not be read.
using ReadResult = Result<void, std::string>;
template <class T>
using Read = Result<T, std::string>;

class NestedReader {
 public:
  explicit NestedReader(ByteView bytes) noexcept : bytes_(bytes) {}

  Read<std::uint8_t> u8();
  Read<bool> boolean();
  Read<std::uint16_t> u16();
  Read<std::uint32_t> u32();
  Read<std::uint64_t> u64();
  Read<std::int32_t> i32();
  // An int32 length or count; negative is refused.
  Read<std::size_t> length();
  Read<std::string> string();
  Read<Bytes> bytes();
  // The variant index (from 1) of the enumeration `name` with `count` variants.
  Read<std::int32_t> variant(std::string_view name, std::int32_t count);
  // The tag byte of an optional: true when a value follows.
  Read<bool> optional_tag();
  Read<std::optional<std::string>> optional_string();

  std::size_t remaining() const noexcept { return bytes_.size() - position_; }
  // Succeeds when every byte was read.
  ReadResult finish() const;

 private:
  ReadResult need(std::size_t count) const;
  ByteView take(std::size_t count);

  ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace wexo::mobile_ffi
