/*
 * Splits and measures text. text_of and widest_line_width both go through split_lines, so they
 * agree on where lines end. The views split_lines returns point into the caller's text and must
 * not outlive it, while text_of copies.
 */
#include "cli/tui/toolkit/text.hpp"

#include <algorithm>

#include "common/text/utf8_length.hpp"

namespace wexo::tui::toolkit {

std::size_t Line::width() const {
  std::size_t total = 0;
  for (const Span& span : spans) total += utf8_length(span.content);
  return total;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // "a\r\nb\n" gives "a" and "b", and "\n\n" gives two empty lines.
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  return lines;
}

Text text_of(std::string_view text, Style style) {
  Text out;
  for (const std::string_view line : split_lines(text)) out.emplace_back(std::string(line), style);
  return out;
}

std::size_t widest_line_width(std::string_view text) {
  std::size_t widest = 0;
  for (const std::string_view line : split_lines(text)) widest = std::max(widest, utf8_length(line));
  return widest;
}

}  // namespace wexo::tui::toolkit
