#pragma once
// Display lines as comparable texts, colours included: each span reads as its content, preceded
// by "<colour+bold>" when it is styled; the pieces of one line are joined by "¦".
//
//   EXPECT_EQ(shown(lines), (std::vector<std::string>{"<magenta+bold>SYSTEM", "<magenta>  hi"}));

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tui/toolkit/text.hpp"
#include "common/json/reader.hpp"

namespace wexo::tui::testing {

inline std::string style_tag(const toolkit::Style& style) {
  static const char* const kColors[] = {"black",   "red",  "green", "yellow",  "blue",
                                        "magenta", "cyan", "white", "darkgray"};
  std::string tag;
  if (style.fg) tag = kColors[static_cast<int>(*style.fg)];
  if (style.bold) tag += tag.empty() ? "bold" : "+bold";
  if (style.reversed) tag += tag.empty() ? "reversed" : "+reversed";
  return tag.empty() ? tag : "<" + tag + ">";
}

inline std::string shown(const toolkit::Line& line) {
  std::string out = line.style == toolkit::Style{} ? "" : "line" + style_tag(line.style);
  for (std::size_t i = 0; i < line.spans.size(); ++i) {
    if (i > 0) out += "¦";
    out += style_tag(line.spans[i].style) + line.spans[i].content;
  }
  return out;
}

inline std::vector<std::string> shown(const toolkit::Text& lines) {
  std::vector<std::string> out;
  for (const toolkit::Line& line : lines) out.push_back(shown(line));
  return out;
}

// A JSON value from its text; the test fails on a text that is not JSON.
inline Json json_of(std::string_view text) {
  auto value = json::read_json(text);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value ? value.value() : Json();
}

}  // namespace wexo::tui::testing
