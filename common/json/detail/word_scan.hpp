#pragma once
// Eight bytes of a string at a time: a word whose bytes need no attention is passed over whole,
// the rest go byte by byte.

#include <cstdint>
#include <cstring>

namespace wexo::json::detail {

inline constexpr std::uint64_t kWordOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kWordHighs = 0x8080808080808080ull;

// True when one of the eight bytes of `v` is below 0x20, '"' or '\': the bytes JSON text escapes.
constexpr bool needs_escape(std::uint64_t v) {
  auto has_zero = [](std::uint64_t x) { return (x - kWordOnes) & ~x & kWordHighs; };
  const std::uint64_t below_space = (v - kWordOnes * 0x20) & ~v & kWordHighs;
  return (below_space | has_zero(v ^ (kWordOnes * '"')) | has_zero(v ^ (kWordOnes * '\\'))) != 0;
}

// True when the eight bytes of `v` are ASCII that a JSON string holds as it is.
constexpr bool plain_ascii(std::uint64_t v) { return (v & kWordHighs) == 0 && !needs_escape(v); }

inline std::uint64_t load_word(const void* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

}  // namespace wexo::json::detail
