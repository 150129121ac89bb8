#include "common/text/debug_quote.hpp"

#include <fmt/format.h>

#include "common/text/unicode.hpp"

namespace wexo {
namespace {

// Characters shown escaped: C0 and C1 controls, DEL, and the invisible format characters that could
// hide or reorder text on a terminal.
bool needs_unicode_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = decode_utf8(text, pos);
    if (!c) {
      out += fmt::format("\\x{{{:x}}}", static_cast<unsigned char>(text[at]));
      pos = at + 1;
      continue;
    }
    switch (*c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (needs_unicode_escape(*c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
        } else {
          out.append(text.substr(at, pos - at));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace wexo
