/*
 * Searches text for markers held as bits of 64-bit masks, one mask per byte value. found_in picks
 * the scan: by last bytes when the marker set has anchors, otherwise by the first two bytes. Both
 * scans use the masks to narrow the candidates and confirm each with starts_with_folded, so a mask
 * hit alone never counts as a match. is_sensitive_text adds a check of how the trimmed text
 * begins.
 */
#include "common/text/credential_markers.hpp"

#include "common/text/unicode.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wexo {
namespace {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` begins with `lower`, letters compared without case.
bool starts_with_folded(std::string_view text, std::string_view lower) {
  // Only `text` is folded, so `lower` must already be lower case or its capitals would never
  // match.
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool CredentialMarkers::found_in(std::string_view text) const {
  return anchor_count_ != 0 ? found_by_last_bytes(text) : found_by_first_bytes(text);
}

bool CredentialMarkers::found_by_first_bytes(std::string_view text) const {
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    std::uint64_t candidates = starts_[static_cast<unsigned char>(text[i])];
    if (candidates == 0) continue;
    // Only the markers whose second byte follows (or that have none) can stand here.
    candidates &= i + 1 < size ? seconds_[static_cast<unsigned char>(text[i + 1])] | single_byte_ : single_byte_;
    // Each round clears the lowest set bit, so markers are tried in list order.
    for (; candidates != 0; candidates &= candidates - 1) {
      const auto m = static_cast<std::size_t>(std::countr_zero(candidates));
      if (starts_with_folded(text.substr(i), markers_[m])) return true;
    }
  }
  return false;
}

bool CredentialMarkers::ends_at(std::string_view text, std::size_t last) const {
  for (std::uint64_t candidates = ends_[static_cast<unsigned char>(text[last])]; candidates != 0;
       candidates &= candidates - 1) {
    const std::string_view marker = markers_[static_cast<std::size_t>(std::countr_zero(candidates))];
    // The size test keeps the subtraction from wrapping: "token=" (6 bytes) ending at index 5
    // starts at 0, but at index 3 it would start before the text.
    if (marker.size() <= last + 1 && starts_with_folded(text.substr(last + 1 - marker.size()), marker)) return true;
  }
  return false;
}

bool CredentialMarkers::found_by_last_bytes(std::string_view text) const {
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  {
    static_assert(kMaxAnchors == 4);
    const __m128i a0 = _mm_set1_epi8(static_cast<char>(anchors_[0]));
    const __m128i a1 = _mm_set1_epi8(static_cast<char>(anchors_[1]));
    const __m128i a2 = _mm_set1_epi8(static_cast<char>(anchors_[2]));
    const __m128i a3 = _mm_set1_epi8(static_cast<char>(anchors_[3]));
    // A marker that straddles two blocks is still found, because ends_at looks back from its last
    // byte through the whole text. With SSE2, 30 bytes are scanned as 16, then 8, then 6 single
    // bytes.
    for (; i + 16 <= size; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a0), _mm_cmpeq_epi8(v, a1)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, a2), _mm_cmpeq_epi8(v, a3)));
      // Bit k of the mask stands for byte i + k.
      for (auto hits = static_cast<unsigned>(_mm_movemask_epi8(any)); hits != 0; hits &= hits - 1) {
        if (ends_at(text, i + static_cast<std::size_t>(std::countr_zero(hits)))) return true;
      }
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Needs little-endian order, where the lowest byte of the word is the first in the text: a hit
    // in byte 2 sets bit 23, and 23 / 8 gives 2.
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
    static_assert(kMaxAnchors == 4);
    // Multiplying by `ones` copies the anchor into all eight bytes, so the XOR below leaves zero
    // exactly where the text holds it.
    const std::uint64_t a0 = ones * anchors_[0];
    const std::uint64_t a1 = ones * anchors_[1];
    const std::uint64_t a2 = ones * anchors_[2];
    const std::uint64_t a3 = ones * anchors_[3];
    // The high bit of every byte that is zero (exact: no carry crosses bytes).
    const auto zero_bytes = [](std::uint64_t x) { return ~(((x & low7) + low7) | x | low7); };
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      std::uint64_t hits =
          zero_bytes(word ^ a0) | zero_bytes(word ^ a1) | zero_bytes(word ^ a2) | zero_bytes(word ^ a3);
      for (; hits != 0; hits &= hits - 1) {
        if (ends_at(text, i + static_cast<std::size_t>(std::countr_zero(hits)) / 8)) return true;
      }
    }
  }
  // Finishes the bytes too few to fill a block, or the whole text when neither block loop is
  // compiled in.
  for (; i < size; ++i) {
    if (ends_[static_cast<unsigned char>(text[i])] != 0 && ends_at(text, i)) return true;
  }
  return false;
}

bool is_sensitive_text(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  // These count only at the beginning: "Data: x" matches here, "my data: x" does not.
  for (std::string_view start : credential_marker_lists::kSensitiveTextStarts) {
    if (starts_with_folded(trimmed, start)) return true;
  }
  return kSensitiveTextMarkers.found_in(trimmed);
}

}  // namespace wexo
