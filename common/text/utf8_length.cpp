#include "common/text/utf8_length.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wexo {
namespace {

constexpr bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time: as signed bytes, the continuation bytes (0x80-0xbf) are those below -64.
  // Each lane counts its continuation bytes for at most 255 blocks, then the lanes are summed.
  std::size_t continuations = 0;
  while (text.size() - i >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int blocks = 0; blocks < 255 && text.size() - i >= 16; ++blocks, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    continuations += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  count = i - continuations;
#endif
  // Eight bytes at a time: every byte but a continuation byte (10xxxxxx) starts a character.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // One per continuation byte in its low bit; the multiplication sums the eight bytes into the top
    // one (the baseline x86-64 has no popcount instruction).
    const std::uint64_t continuations = (word & ~(word << 1) & 0x8080808080808080) >> 7;
    count += 8 - static_cast<std::size_t>((continuations * 0x0101010101010101) >> 56);
  }
  for (; i < text.size(); ++i) count += starts_character(text[i]) ? 1 : 0;
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_character(text[i])) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace wexo
