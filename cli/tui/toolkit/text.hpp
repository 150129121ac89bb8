#pragma once
// Styled text: spans of one style, lines of spans, and texts of lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/toolkit/style.hpp"

namespace wexo::tui::toolkit {

struct Span {
  std::string content;
  Style style;
};

struct Line {
  std::vector<Span> spans;
  Style style;  // under every span

  Line() = default;
  Line(std::string content, Style span_style = {}) { spans.push_back({std::move(content), span_style}); }
  Line(std::vector<Span> parts, Style line_style = {}) : spans(std::move(parts)), style(line_style) {}
  Line(const char* content) : Line(std::string(content)) {}

  // Characters (Unicode scalar values) over all spans.
  std::size_t width() const;
};

using Text = std::vector<Line>;

// The lines of `text`: split at line feeds, a carriage return right before a line feed dropped, and
// no line after a final line feed (an empty text has no line).
std::vector<std::string_view> split_lines(std::string_view text);
// The same lines as a styled text.
Text text_of(std::string_view text, Style style = {});
// The widest line of `text`, in characters.
std::size_t widest_line_width(std::string_view text);

}  // namespace wexo::tui::toolkit
