/*
 * Draws the border by writing line characters into the buffer, with corners and title on top, and
 * computes the area left for content. render clips to the buffer, while inner works on the area as
 * given.
 */
#include "cli/tui/toolkit/block.hpp"

namespace wexo::tui::toolkit {

Rect Block::inner(Rect area) const {
  if (borders == Borders::Top) {
    if (area.height == 0) return area;
    return {area.x, saturating_add(area.y, 1), area.width, static_cast<std::uint16_t>(area.height - 1)};
  }
  // Width 10 at x 4 leaves width 8 at x 5; widths 1 and 2 leave 0 instead of wrapping.
  return {saturating_add(area.x, area.width > 0 ? 1 : 0), saturating_add(area.y, area.height > 0 ? 1 : 0),
          saturating_sub(area.width, 2), saturating_sub(area.height, 2)};
}

void Block::render(Rect area, Buffer& buffer) const {
  area = area.intersection(buffer.area());
  if (area.is_empty()) return;
  // The empty check above keeps these subtractions from going below zero.
  const std::uint32_t last_x = area.right() - 1;
  const std::uint32_t last_y = area.bottom() - 1;
  for (std::uint32_t x = area.x; x <= last_x; ++x) buffer.set_string(x, area.y, "─", border_style);
  std::uint32_t title_x = area.x;
  if (borders == Borders::All) {
    for (std::uint32_t x = area.x; x <= last_x; ++x) buffer.set_string(x, last_y, "─", border_style);
    for (std::uint32_t y = area.y; y <= last_y; ++y) {
      buffer.set_string(area.x, y, "│", border_style);
      buffer.set_string(last_x, y, "│", border_style);
    }
    // Corners come last because the lines also run through the corner cells.
    buffer.set_string(area.x, area.y, "┌", border_style);
    buffer.set_string(last_x, area.y, "┐", border_style);
    buffer.set_string(area.x, last_y, "└", border_style);
    buffer.set_string(last_x, last_y, "┘", border_style);
    title_x = area.x + 1;
  }
  // At width 10 from x 0, All leaves 8 cells between the corners and Top all 10. With All at width
  // 1 the test fails, so room cannot wrap.
  if (!title.empty() && title_x < last_x + (borders == Borders::All ? 0 : 1)) {
    const std::uint32_t room = (borders == Borders::All ? last_x : last_x + 1) - title_x;
    buffer.set_string(title_x, area.y, title, border_style, room);
  }
}

}  // namespace wexo::tui::toolkit
