/*
 * Cuts a request target down to its query and the query into pairs, then decodes every key and
 * value on its own. Percent-decoding can yield arbitrary bytes, so each decoded piece is repaired
 * to valid UTF-8 before it is stored.
 */
#include "common/json/query.hpp"

#include "common/url/percent_decode.hpp"

namespace wexo::json {
namespace {

// Bytes of the longest well-formed start of a UTF-8 sequence at p (first byte >= 0x80), and whether
// it is a whole character.
std::size_t utf8_prefix(const unsigned char* p, const unsigned char* end, bool& complete) {
  const unsigned char c = p[0];
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    // The narrower second-byte ranges exclude overlong forms (after E0 and F0), surrogates (after
    // ED) and code points above U+10FFFF (after F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    complete = false;
    // A stray continuation byte, or one that can start no sequence, counts as one byte, so the
    // caller's loop still advances.
    return 1;
  }
  std::size_t i = 1;
  while (i < need && p + i < end && p[i] >= (i == 1 ? lo : 0x80) && p[i] <= (i == 1 ? hi : 0xBF)) ++i;
  complete = i == need;
  return i;
}

std::string to_utf8_lossy(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    bool complete = false;
    const std::size_t n = utf8_prefix(p, end, complete);
    if (complete) {
      out.append(reinterpret_cast<const char*>(p), n);
    } else {
      // One U+FFFD replaces the whole broken prefix: E2 82 41 becomes U+FFFD followed by "A".
      out += "\xEF\xBF\xBD";
    }
    p += n;
  }
  return out;
}

std::string decode_component(std::string_view text) { return to_utf8_lossy(percent_decode(text, true)); }

}  // namespace

std::string_view query_of_target(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  return target.substr(mark + 1);
}

QueryPairs parse_query(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    // Splitting comes before decoding, so an escaped %26 or %3D stays part of its key or value.
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode_component(piece), std::string());
    } else {
      pairs.emplace_back(decode_component(piece.substr(0, eq)), decode_component(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

}  // namespace wexo::json
