#pragma once
// Rows of cells under a bold header row, one line per row, columns sized by constraints with one
// cell of spacing between them.

#include <optional>
#include <vector>

#include "cli/tui/toolkit/block.hpp"
#include "cli/tui/toolkit/layout.hpp"
#include "cli/tui/toolkit/text.hpp"

namespace wexo::tui::toolkit {

struct Row {
  std::vector<Line> cells;
  Style style;  // under the whole row, spacing included
};

struct Table {
  Row header;
  std::vector<Row> rows;
  std::vector<Constraint> widths;
  std::optional<Block> block;
  std::uint16_t column_spacing = 1;

  void render(Rect area, Buffer& buffer) const;
};

}  // namespace wexo::tui::toolkit
