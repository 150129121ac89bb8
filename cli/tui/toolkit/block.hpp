#pragma once
// A frame of plain single-line borders around an area, with an optional title at the left of the
// top border.

#include <cstdint>
#include <string>

#include "cli/tui/toolkit/buffer.hpp"

namespace wexo::tui::toolkit {

struct Block {
  enum class Borders : std::uint8_t { All, Top };
  Borders borders = Borders::All;
  std::string title;
  Style border_style;

  static Block all(std::string title = {}) { return {Borders::All, std::move(title), {}}; }
  static Block top() { return {Borders::Top, {}, {}}; }

  // The area left inside the borders.
  Rect inner(Rect area) const;
  void render(Rect area, Buffer& buffer) const;
};

}  // namespace wexo::tui::toolkit
