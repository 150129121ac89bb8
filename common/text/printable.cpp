/*
 * Screens a text one decoded character at a time, so a malformed UTF-8 sequence fails it just as a
 * control character does.
 */
#include "common/text/printable.hpp"

#include <optional>

#include "common/text/unicode.hpp"

namespace wexo {

bool is_free_of_control_characters(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::optional<char32_t> c = decode_utf8(text, pos);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return false;
  }
  return true;
}

bool is_printable_text(std::string_view text, std::size_t min_bytes, std::size_t max_bytes) {
  // The length is tested first, so a text of the wrong size is not decoded.
  return text.size() >= min_bytes && text.size() <= max_bytes && is_free_of_control_characters(text);
}

}  // namespace wexo
