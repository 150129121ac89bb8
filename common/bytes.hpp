#pragma once
// The project's one byte-buffer type. Owned binary data is `Bytes`; functions that only read bytes
// take a `ByteView`, which both `Bytes` and any contiguous uint8_t range convert to.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexo {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, without copying.
inline ByteView as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies bytes into a text (no UTF-8 check).
inline std::string to_string(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Copies a text into a byte buffer.
inline Bytes to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace wexo
