/*
 * Cuts an overlong text by stepping back over UTF-8 continuation bytes; the "..." comes on top of
 * max_bytes.
 */
#include "common/text/echoed_text.hpp"

namespace wexo {

std::string echoed_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

}  // namespace wexo
