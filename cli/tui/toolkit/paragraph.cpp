/*
 * Draws text in stages: each line is flattened into styled characters, wrapped into rows if asked,
 * and the rows from `scroll` on are written to the buffer. Each character takes one cell
 * throughout. The area's style and the block go in first, so that text is patched over them and
 * stays within the block's inner area.
 */
#include "cli/tui/toolkit/paragraph.hpp"

#include "common/text/unicode.hpp"

namespace wexo::tui::toolkit {
namespace {

struct StyledChar {
  char32_t symbol;
  Style style;
};
using CharRow = std::vector<StyledChar>;

CharRow flatten(const Line& line) {
  CharRow row;
  for (const Span& span : line.spans) {
    std::size_t pos = 0;
    while (pos < span.content.size()) {
      char32_t symbol = U'\uFFFD';
      if (const auto decoded = decode_utf8(span.content, pos)) {
        symbol = *decoded;
      } else {
        // A byte that does not decode is skipped alone and shown as U+FFFD, so the loop moves on
        // even in broken text.
        ++pos;
      }
      if (symbol < 0x20 || (symbol >= 0x7F && symbol < 0xA0)) continue;  // never reaches the terminal
      row.push_back({symbol, line.style.patched(span.style)});
    }
  }
  return row;
}

bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }

void drop_trailing_blanks(CharRow& row) {
  while (!row.empty() && is_blank(row.back().symbol)) row.pop_back();
}

// Greedy word wrap: a word that does not fit on the current row starts the next one, where a word
// wider than the whole width is then broken at the width.
std::vector<CharRow> wrap_row(const CharRow& chars, std::size_t width, bool trim) {
  std::vector<CharRow> rows;
  CharRow current;
  // Becomes true with the first finished row, so trimming spares the indent of the line's first
  // row.
  bool continuation = false;
  const auto push = [&] {
    drop_trailing_blanks(current);
    rows.push_back(std::move(current));
    current.clear();
    continuation = true;
  };
  std::size_t i = 0;
  while (i < chars.size()) {
    std::size_t j = i;
    const bool blank = is_blank(chars[i].symbol);
    while (j < chars.size() && is_blank(chars[j].symbol) == blank) ++j;
    if (blank) {
      for (std::size_t k = i; k < j; ++k) {
        if (current.empty() && continuation && trim) continue;
        if (current.size() == width) push();
        // Tested again because push may just have started a new row, at whose start this blank has
        // to go too.
        if (current.empty() && continuation && trim) continue;
        current.push_back(chars[k]);
      }
    } else {
      const std::size_t word = j - i;
      // At width 5, "ab cdef" gives "ab" and "cdef": 3 cells plus 4 exceed 5, and push drops the
      // blank after "ab".
      if (current.size() + word > width && !current.empty()) push();
      for (std::size_t k = i; k < j; ++k) {
        if (current.size() == width) push();
        current.push_back(chars[k]);
      }
    }
    i = j;
  }
  // A line without characters still gives one empty row, so blank lines keep their height.
  if (!current.empty() || rows.empty()) rows.push_back(std::move(current));
  return rows;
}

}  // namespace

void Paragraph::render(Rect area, Buffer& buffer) const {
  area = area.intersection(buffer.area());
  buffer.set_style(area, style);
  if (block) {
    block->render(area, buffer);
    area = block->inner(area);
  }
  if (area.is_empty()) return;

  std::vector<CharRow> rows;
  for (const Line& line : text) {
    CharRow chars = flatten(line);
    if (wrap) {
      for (CharRow& piece : wrap_row(chars, area.width, wrap->trim)) rows.push_back(std::move(piece));
    } else {
      rows.push_back(std::move(chars));
    }
  }

  std::uint32_t y = area.y;
  for (std::size_t r = scroll; r < rows.size() && y < area.bottom(); ++r, ++y) {
    const CharRow& row = rows[r];
    std::uint32_t x = area.x;
    // A row of 4 in a width of 10 starts 3 cells in; a row wider than the area starts at the left
    // edge.
    if (alignment == Alignment::Center && row.size() < area.width) x += (area.width - row.size()) / 2;
    for (const StyledChar& c : row) {
      if (x >= area.right()) break;
      if (Cell* target = buffer.cell(x, y)) {
        target->symbol = c.symbol;
        target->style = target->style.patched(c.style);
      }
      ++x;
    }
  }
}

}  // namespace wexo::tui::toolkit
