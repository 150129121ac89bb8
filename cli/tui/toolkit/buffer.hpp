#pragma once
// A grid of cells, each holding one Unicode scalar value and its style: what a frame draws into and
// what the terminal compares with the previous frame to write only the cells that changed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/toolkit/geometry.hpp"
#include "cli/tui/toolkit/style.hpp"

namespace wexo::tui::toolkit {

struct Cell {
  char32_t symbol = U' ';
  Style style;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct CellUpdate {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  Cell cell;
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);

  const Rect& area() const { return area_; }
  // The cell at (x, y), or none outside the area.
  Cell* cell(std::uint32_t x, std::uint32_t y);
  const Cell* cell(std::uint32_t x, std::uint32_t y) const;

  // Writes `text` from (x, y) to the right, one cell per character, at most `max_width` cells and
  // never past the area; each written cell's style is patched with `style`. Control characters are
  // skipped and bytes that are not UTF-8 show as U+FFFD. Returns the column after the last cell
  // written.
  std::uint32_t set_string(std::uint32_t x, std::uint32_t y, std::string_view text, Style style,
                           std::uint32_t max_width = 0xFFFF);
  // Patches the style of every cell of `area` that lies inside the buffer.
  void set_style(Rect area, Style style);
  // Blank cells with no style over `area` (the whole buffer when not given).
  void reset(Rect area);
  void reset() { reset(area_); }

  // The cells that differ from `previous` (of the same area), in row order.
  std::vector<CellUpdate> diff(const Buffer& previous) const;

  // One row as UTF-8 text (tests and headless output).
  std::string row_text(std::uint16_t y) const;

 private:
  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace wexo::tui::toolkit
