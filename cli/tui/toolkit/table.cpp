/*
 * Draws the header on the area's top line and the rows below it until the bottom is reached;
 * further rows are left out. The column rectangles are computed once and shared by header and
 * rows, which keeps them aligned. render_row styles the full line first and then writes the cells
 * over it.
 */
#include "cli/tui/toolkit/table.hpp"

namespace wexo::tui::toolkit {
namespace {

void render_row(const Row& row, const std::vector<Rect>& columns, std::uint16_t y, Rect area, Buffer& buffer,
                Style extra) {
  const Style row_style = row.style.patched(extra);
  buffer.set_style({area.x, y, area.width, 1}, row_style);
  // Stops at the shorter list: surplus cells are not drawn, and columns without a cell stay blank.
  for (std::size_t i = 0; i < columns.size() && i < row.cells.size(); ++i) {
    const Line& line = row.cells[i];
    std::uint32_t x = columns[i].x;
    const std::uint32_t end = columns[i].right();
    for (const Span& span : line.spans) {
      if (x >= end) break;
      x = buffer.set_string(x, y, span.content, line.style.patched(span.style), end - x);
    }
  }
}

}  // namespace

void Table::render(Rect area, Buffer& buffer) const {
  area = area.intersection(buffer.area());
  if (block) {
    block->render(area, buffer);
    area = block->inner(area);
  }
  if (area.is_empty()) return;
  const std::vector<Rect> columns =
      split({area.x, area.y, area.width, 1}, Direction::Horizontal, widths, column_spacing);
  render_row(header, columns, area.y, area, buffer, Style{}.with_bold());
  std::uint32_t y = area.y + 1;
  for (const Row& row : rows) {
    if (y >= area.bottom()) break;
    render_row(row, columns, static_cast<std::uint16_t>(y), area, buffer, {});
    ++y;
  }
}

}  // namespace wexo::tui::toolkit
