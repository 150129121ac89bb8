#pragma once
// Blanks an area, so that a box drawn over a screen shows nothing of the screen below it.

#include "cli/tui/toolkit/buffer.hpp"

namespace wexo::tui::toolkit {

struct Clear {
  void render(Rect area, Buffer& buffer) const { buffer.reset(area); }
};

}  // namespace wexo::tui::toolkit
