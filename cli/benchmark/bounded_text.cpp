#include "cli/benchmark/bounded_text.hpp"

#include "common/text/unicode.hpp"

namespace wexo::benchmark {
namespace {

bool is_separator(char32_t c) { return c <= 0x20 || (c >= 0x7f && c <= 0x9f) || is_unicode_whitespace(c); }

}  // namespace

std::optional<std::string> collapse_whitespace_bounded(std::string_view text, std::size_t limit_bytes) {
  std::string out;
  bool space_pending = false;
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = U'\uFFFD';
    if (const auto decoded = decode_utf8(text, at)) {
      c = *decoded;
    } else {
      ++at;
    }
    if (is_separator(c)) {
      space_pending = !out.empty();
      continue;
    }
    std::string piece = space_pending ? " " : "";
    append_utf8(piece, c);
    if (out.size() + piece.size() > limit_bytes) break;
    out += piece;
    space_pending = false;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace wexo::benchmark
