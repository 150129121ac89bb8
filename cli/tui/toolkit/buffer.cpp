/*
 * Keeps the cells row by row in one vector and addresses them by screen coordinates, which need
 * not start at zero. Writes are clipped to the area, and diff walks two buffers by the same index.
 */
#include "cli/tui/toolkit/buffer.hpp"

#include "common/text/unicode.hpp"

namespace wexo::tui::toolkit {

Buffer::Buffer(Rect area) : area_(area), cells_(std::size_t{area.width} * area.height) {}

Cell* Buffer::cell(std::uint32_t x, std::uint32_t y) {
  if (!area_.contains(x, y)) return nullptr;
  // With an area of width 20 at (10, 5), cell (12, 6) has index 1 * 20 + 2 = 22.
  return &cells_[(y - area_.y) * std::size_t{area_.width} + (x - area_.x)];
}

const Cell* Buffer::cell(std::uint32_t x, std::uint32_t y) const { return const_cast<Buffer*>(this)->cell(x, y); }

std::uint32_t Buffer::set_string(std::uint32_t x, std::uint32_t y, std::string_view text, Style style,
                                 std::uint32_t max_width) {
  // The sum is taken in 64 bits so that a large max_width cannot wrap; the smaller value then fits
  // 32 bits.
  const std::uint32_t end = std::min<std::uint64_t>(std::uint64_t{x} + max_width, area_.right());
  std::size_t pos = 0;
  while (pos < text.size() && x < end) {
    char32_t symbol = U'\uFFFD';
    if (const auto decoded = decode_utf8(text, pos)) {
      symbol = *decoded;
    } else {
      // Steps over one byte, so the loop goes on and the replacement character takes one cell.
      ++pos;
    }
    // Skipped before x moves, so a control character takes no column.
    if (symbol < 0x20 || (symbol >= 0x7F && symbol < 0xA0)) continue;
    // Left of the area or on a row outside it nothing is written, but the column still advances.
    if (Cell* target = cell(x, y)) {
      target->symbol = symbol;
      target->style = target->style.patched(style);
    }
    ++x;
  }
  return x;
}

void Buffer::set_style(Rect area, Style style) {
  const Rect clipped = area.intersection(area_);
  for (std::uint32_t y = clipped.y; y < clipped.bottom(); ++y) {
    for (std::uint32_t x = clipped.x; x < clipped.right(); ++x) {
      Cell* target = cell(x, y);
      target->style = target->style.patched(style);
    }
  }
}

void Buffer::reset(Rect area) {
  const Rect clipped = area.intersection(area_);
  for (std::uint32_t y = clipped.y; y < clipped.bottom(); ++y) {
    for (std::uint32_t x = clipped.x; x < clipped.right(); ++x) *cell(x, y) = Cell{};
  }
}

std::vector<CellUpdate> Buffer::diff(const Buffer& previous) const {
  std::vector<CellUpdate> updates;
  // When the areas differ, every cell is reported, and the short circuit below keeps previous from
  // being indexed out of range.
  const bool comparable = previous.area_ == area_;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (comparable && previous.cells_[i] == cells_[i]) continue;
    // Reverses the index: 22 in the area above gives (12, 6). An empty buffer never gets here, so
    // the width is not zero.
    const auto x = static_cast<std::uint16_t>(area_.x + i % area_.width);
    const auto y = static_cast<std::uint16_t>(area_.y + i / area_.width);
    updates.push_back({x, y, cells_[i]});
  }
  return updates;
}

std::string Buffer::row_text(std::uint16_t y) const {
  std::string out;
  for (std::uint32_t x = area_.x; x < area_.right(); ++x) {
    // A row outside the area gives an empty string.
    if (const Cell* c = cell(x, y)) append_utf8(out, c->symbol);
  }
  return out;
}

}  // namespace wexo::tui::toolkit
