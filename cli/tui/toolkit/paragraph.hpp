#pragma once
// A text drawn line by line into an area: left-aligned or centred, cut at the right edge or wrapped
// at word boundaries, scrolled by a number of lines, optionally inside a block.

#include <cstdint>
#include <optional>

#include "cli/tui/toolkit/block.hpp"
#include "cli/tui/toolkit/text.hpp"

namespace wexo::tui::toolkit {

enum class Alignment : std::uint8_t { Left, Center };

struct Wrap {
  bool trim = true;  // drop the leading blanks of continuation lines
};

struct Paragraph {
  Text text;
  std::optional<Block> block;
  Alignment alignment = Alignment::Left;
  std::optional<Wrap> wrap;  // none: lines wider than the area are cut
  std::uint16_t scroll = 0;  // lines skipped at the top (after wrapping)
  Style style;               // under the whole area

  void render(Rect area, Buffer& buffer) const;
};

}  // namespace wexo::tui::toolkit
