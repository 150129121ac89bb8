#pragma once
// Sixteen or eight bytes of a string at a time: a block whose bytes need no attention is passed
// over whole, the rest go byte by byte.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Passes over the bytes from `p` that JSON text holds as they are: none below 0x20, '"' or '\',
// and with kAsciiOnly none of 0x80 and above either. Returns where that run ends, or a point at
// most seven bytes before it (or before `end`), from which the caller goes on byte by byte.
template <bool kAsciiOnly>
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if constexpr (kAsciiOnly) {
      // As signed bytes, 0x80 and above are negative: below 0x20 too.
      special = _mm_or_si128(special, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    } else {
      special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v));
    }
    const int found = _mm_movemask_epi8(special);
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    const std::uint64_t word = load_word(p);
    if (kAsciiOnly ? !plain_ascii(word) : needs_escape(word)) break;
    p += 8;
  }
  return p;
}

}  // namespace wexo::json::detail
