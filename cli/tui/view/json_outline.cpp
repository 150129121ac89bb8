// The generic indented outline of a captured JSON value, and the one-line form of a text.
#include <fmt/format.h>

#include <algorithm>

#include "cli/tui/view/display_text.hpp"
#include "cli/tui/view/trace_messages.hpp"

namespace wexo::tui::view {
namespace {

using toolkit::Line;
using toolkit::Span;

constexpr std::size_t kNestedIndent = 2;

std::size_t nested(std::size_t indent) { return indent > SIZE_MAX - kNestedIndent ? SIZE_MAX : indent + kNestedIndent; }

bool is_scalar(const Json& value) { return !value.is_array() && !value.is_object(); }

std::string spaced_key(std::string_view key) {
  std::string out(key);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

}  // namespace

Line text_line(std::string_view text, toolkit::Style style) {
  std::vector<Span> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    std::string_view piece = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (feed != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty() || pieces.empty()) pieces.push_back({std::string(piece), style});
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return Line(std::move(pieces));
}

void render_json_value(toolkit::Text& lines, const Json& value, std::size_t indent) {
  const std::string p(std::min<std::size_t>(indent, 0xFFFF), ' ');
  if (value.is_array()) {
    if (value.empty()) {
      lines.push_back(text_line(p + "<empty>"));
    } else if (std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_number(); })) {
      lines.push_back(text_line(fmt::format("{}<{} numeric values>", p, value.size())));
    } else if (std::all_of(value.begin(), value.end(), is_scalar)) {
      for (const Json& element : value) lines.push_back(text_line(fmt::format("{}• {}", p, json_scalar_text(element))));
    } else {
      std::size_t number = 0;
      for (const Json& element : value) {
        lines.push_back(text_line(fmt::format("{}#{}", p, ++number)));
        render_json_value(lines, element, nested(indent));
      }
    }
    return;
  }
  if (value.is_object()) {
    if (value.empty()) {
      lines.push_back(text_line(p + "<empty>"));
      return;
    }
    for (const auto& [key, member] : value.items()) {
      if (is_scalar(member)) {
        lines.push_back(text_line(fmt::format("{}{}: {}", p, spaced_key(key), json_scalar_text(member))));
      } else {
        lines.push_back(text_line(fmt::format("{}{}:", p, spaced_key(key))));
        render_json_value(lines, member, nested(indent));
      }
    }
    return;
  }
  lines.push_back(text_line(p + json_scalar_text(value)));
}

}  // namespace wexo::tui::view
