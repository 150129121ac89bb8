// The terminal UI toolkit on the headless backend: layout, block, paragraph, table, clear, and the
// terminal's writing of changed cells only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tui/toolkit/clear.hpp"
#include "cli/tui/toolkit/headless_backend.hpp"
#include "cli/tui/toolkit/layout.hpp"
#include "cli/tui/toolkit/paragraph.hpp"
#include "cli/tui/toolkit/table.hpp"
#include "cli/tui/toolkit/terminal.hpp"

namespace wexo::tui::toolkit {
namespace tui_toolkit_test {

using C = Constraint;

// Reads the extents along the split axis only, so one expected list serves both directions.
std::vector<std::uint16_t> sizes(const std::vector<Rect>& pieces, Direction direction) {
  std::vector<std::uint16_t> out;
  for (const Rect& r : pieces) out.push_back(direction == Direction::Vertical ? r.height : r.width);
  return out;
}

// Reads rows from 0 upward, which suits buffers whose area starts at the origin, as those in this
// file do.
std::vector<std::string> rows(const Buffer& buffer) {
  std::vector<std::string> out;
  for (std::uint16_t y = 0; y < buffer.area().height; ++y) out.push_back(buffer.row_text(y));
  return out;
}

TEST(TuiToolkitLayout, SharesLeftoverAmongMinItemsFirstOnesTakingTheRest) {
  // Worked numbers: in the centring case 30 - 7 leaves 23, shared as 12 and 11. With spacing, 30
  // less two gaps is 28, and 28 - 19 adds 9 to the minimum of 10. For extent 5, the Min item drops
  // to 0, then the last item loses 1 and the one before it 2.
  const struct {
    std::uint16_t extent;
    std::vector<Constraint> constraints;
    std::uint16_t spacing;
    std::vector<std::uint16_t> expected;
  } cases[] = {
      // Leftover 11 over two Min items: 6 to the first, 5 to the second.
      {20, {C::length(2), C::min(4), C::length(3), C::min(0)}, 0, {2, 10, 3, 5}},
      // Centring band: equal shares, the odd line goes above.
      {30, {C::min(0), C::length(7), C::min(0)}, 0, {12, 7, 11}},
      // Percentages round down; without a Min item the leftover stays unused.
      {101, {C::percentage(18), C::percentage(64), C::percentage(18)}, 0, {18, 64, 18}},
      // Spacing is taken out before sharing.
      {30, {C::length(4), C::min(10), C::length(5)}, 1, {4, 19, 5}},
      // Too small: the Min item gives up its minimum first, then items shrink from the end.
      {11, {C::length(2), C::length(2), C::min(4), C::length(3), C::length(1)}, 0, {2, 2, 3, 3, 1}},
      {5, {C::length(2), C::length(2), C::min(4), C::length(3), C::length(1)}, 0, {2, 2, 0, 1, 0}},
      {0, {C::length(2), C::min(1)}, 3, {0, 0}},
  };
  for (const auto& c : cases) {
    // The origin is off zero and differs between x and y, so a split that ignores it or mixes up
    // the axes fails. The square shape lets both directions share the expected sizes.
    const Rect area{3, 5, c.extent, c.extent};
    for (const Direction direction : {Direction::Vertical, Direction::Horizontal}) {
      const auto pieces = split(area, direction, c.constraints, c.spacing);
      EXPECT_EQ(sizes(pieces, direction), c.expected) << c.extent;
      // Tracks where the next piece must start: after the previous piece plus the spacing. This
      // holds even at extent 0, where the second of two empty pieces is still expected 3 further
      // on.
      std::uint32_t offset = direction == Direction::Vertical ? area.y : area.x;
      for (const Rect& piece : pieces) {
        EXPECT_EQ(direction == Direction::Vertical ? piece.y : piece.x, offset);
        // Across the split axis a piece keeps the full size of the area.
        EXPECT_EQ(direction == Direction::Vertical ? piece.width : piece.height, c.extent);
        offset += (direction == Direction::Vertical ? piece.height : piece.width) + c.spacing;
      }
    }
  }
}

TEST(TuiToolkitBlock, DrawsBordersAndTitleAndGivesItsInnerArea) {
  Buffer buffer({0, 0, 12, 4});
  const Block all = Block::all(" Pair ");
  all.render(buffer.area(), buffer);
  EXPECT_EQ(rows(buffer), (std::vector<std::string>{"┌ Pair ────┐", "│          │", "│          │", "└──────────┘"}));
  EXPECT_EQ(all.inner(buffer.area()), (Rect{1, 1, 10, 2}));

  // A top border alone is drawn without corners and costs one row but no columns.
  Buffer top({0, 0, 6, 2});
  Block::top().render(top.area(), top);
  EXPECT_EQ(rows(top), (std::vector<std::string>{"──────", "      "}));
  EXPECT_EQ(Block::top().inner(top.area()), (Rect{0, 1, 6, 1}));

  // An overlong title is cut to the 6 columns between the corners, so the right corner survives.
  Buffer narrow({0, 0, 8, 3});
  Block::all("long title here").render(narrow.area(), narrow);
  EXPECT_EQ(narrow.row_text(0), "┌long t┐");
}

TEST(TuiToolkitParagraph, AlignsCutsWrapsAndScrolls) {
  Buffer buffer({0, 0, 10, 3});
  // Without wrapping, a long line is cut at the 10th column and does not run on into the next row.
  // The carriage return before the final newline leaves no trace.
  Paragraph{text_of("abc\nthis line is too long\r\n")}.render(buffer.area(), buffer);
  EXPECT_EQ(rows(buffer), (std::vector<std::string>{"abc       ", "this line ", "          "}));

  Buffer centred({0, 0, 9, 2});
  // An odd leftover column goes to the right: "abcd" in 9 columns leaves 5, giving 2 before and 3
  // after.
  Paragraph p{text_of("abc\nabcd")};
  p.alignment = Alignment::Center;
  p.render(centred.area(), centred);
  EXPECT_EQ(rows(centred), (std::vector<std::string>{"   abc   ", "  abcd   "}));

  Buffer wrapped({0, 0, 8, 4});
  Paragraph w{text_of("one two  three fourfivesixseven")};
  // With trimming, the spaces at a break are dropped, so "three" starts its row at column 0. A
  // word longer than the width is split: 16 letters fill two rows of 8.
  w.wrap = Wrap{true};
  w.render(wrapped.area(), wrapped);
  EXPECT_EQ(rows(wrapped), (std::vector<std::string>{"one two ", "three   ", "fourfive", "sixseven"}));

  Buffer untrimmed({0, 0, 8, 3});
  Paragraph u{text_of("abcdefg    xy")};
  // Without trimming, the spaces survive the break: of the four, one fills the first row and three
  // open the second.
  u.wrap = Wrap{false};
  u.render(untrimmed.area(), untrimmed);
  EXPECT_EQ(rows(untrimmed), (std::vector<std::string>{"abcdefg ", "   xy   ", "        "}));

  Buffer scrolled({0, 0, 4, 2});
  Paragraph s{text_of("a\nb\nc")};
  // Skips the first line, so the two rows show "b" and "c".
  s.scroll = 1;
  s.render(scrolled.area(), scrolled);
  EXPECT_EQ(rows(scrolled), (std::vector<std::string>{"b   ", "c   "}));

  Buffer boxed({0, 0, 7, 3});
  Paragraph b{text_of("x\ty")};  // a control character never reaches a cell
  // The text is centred within the block's inner 5 columns, not the full 7. Since the tab takes no
  // column, "xy" leaves 3 over: 1 before and 2 after.
  b.block = Block::all();
  b.alignment = Alignment::Center;
  b.render(boxed.area(), boxed);
  EXPECT_EQ(rows(boxed), (std::vector<std::string>{"┌─────┐", "│ xy  │", "└─────┘"}));
}

TEST(TuiToolkitTable, BoldHeaderSpacedColumnsAndRowStyles) {
  Buffer buffer({0, 0, 16, 4});
  Table table;
  table.header = Row{{Line("#"), Line("NAME"), Line("R")}};
  // Two one-column gaps leave 14 of the 16 columns, and the Min column grows from 4 to 9. The
  // columns therefore start at 0, 4 and 14, and the long name is cut to "alpha-lon".
  table.widths = {C::length(3), C::min(4), C::length(2)};
  const Style red = Style::colored(Color::Red);
  // Styles on two levels: the marker span has its own colour, while the other text leaves the
  // style to the row.
  table.rows.push_back(Row{
      {Line({Span{"›", Style::colored(Color::Cyan).with_bold()}, Span{"01", {}}}), Line("alpha-long-name"), Line("ok")},
      red.with_bold()});
  table.rows.push_back(Row{{Line(" 02"), Line("b"), Line("no")}, {}});
  table.rows.push_back(Row{{Line(" 03"), Line("c"), Line("--")}, {}});
  table.render(buffer.area(), buffer);
  EXPECT_EQ(buffer.row_text(0), "#   NAME      R ");
  EXPECT_EQ(buffer.row_text(1), "›01 alpha-lon ok");
  EXPECT_EQ(buffer.row_text(2), " 02 b         no");
  EXPECT_EQ(buffer.row_text(3), " 03 c         --");
  // Bold covers the whole header row, including gaps and padding, not just the letters.
  for (std::uint16_t x = 0; x < 16; ++x) EXPECT_TRUE(buffer.cell(x, 0)->style.bold) << x;
  // The span's own style wins over the row's red.
  EXPECT_EQ(buffer.cell(0, 1)->style, Style::colored(Color::Cyan).with_bold());
  EXPECT_EQ(buffer.cell(3, 1)->style, red.with_bold());  // spacing carries the row style
  EXPECT_EQ(buffer.cell(5, 1)->style, red.with_bold());
  // The first row's style must not leak into the row below, which has none.
  EXPECT_EQ(buffer.cell(5, 2)->style, Style{});
}

TEST(TuiToolkitTerminal, WritesOnlyChangedCellsUntilCleared) {
  HeadlessBackend backend({6, 2});
  Terminal terminal(backend);
  // Each call describes a complete frame. The terminal works out the difference from the previous
  // one, which last_update_count then exposes.
  const auto draw_text = [&](const std::string& text) {
    return terminal.draw([&](Frame& frame) { frame.render(Paragraph{text_of(text)}, frame.area()); });
  };
  ASSERT_TRUE(draw_text("abc"));
  EXPECT_EQ(backend.screen().row_text(0), "abc   ");
  EXPECT_EQ(backend.last_update_count(), 3u);  // onto a cleared screen: only the cells that are not blank
  // Only the third column differs from the previous frame, so one cell is written.
  ASSERT_TRUE(draw_text("abd"));
  EXPECT_EQ(backend.screen().row_text(0), "abd   ");
  EXPECT_EQ(backend.last_update_count(), 1u);
  ASSERT_TRUE(draw_text("abd"));
  EXPECT_EQ(backend.last_update_count(), 0u);

  // Clearing must also make the terminal forget the last frame. Otherwise drawing the same text
  // again would find no difference and leave the screen blank.
  ASSERT_TRUE(terminal.clear());
  EXPECT_EQ(backend.screen().row_text(0), "      ");
  ASSERT_TRUE(draw_text("abd"));
  EXPECT_EQ(backend.screen().row_text(0), "abd   ");

  // The next draw has to take up the new size and start from a blank screen: nothing of "abd"
  // remains, and just the three letters are written.
  backend.resize({4, 3});
  ASSERT_TRUE(draw_text("xy\nz"));
  EXPECT_EQ(rows(backend.screen()), (std::vector<std::string>{"xy  ", "z   ", "    "}));
  EXPECT_EQ(backend.last_update_count(), 3u);

  ASSERT_TRUE(terminal.hide_cursor());
  EXPECT_TRUE(terminal.cursor_hidden());
  // Checked on the backend too, so the request is known to have reached it and not merely changed
  // the terminal's own flag.
  EXPECT_FALSE(backend.cursor_visible());
  ASSERT_TRUE(terminal.show_cursor());
  EXPECT_FALSE(terminal.cursor_hidden());
}

TEST(TuiToolkitClear, BlanksOnlyItsArea) {
  Buffer buffer({0, 0, 5, 2});
  buffer.set_string(0, 0, "abcde", Style::colored(Color::Green));
  buffer.set_string(0, 1, "fghij", {});
  // The area is 5 rows high on a buffer of 2, so it must be clipped to the buffer. Columns 1 and 2
  // go blank in both rows.
  Clear{}.render({1, 0, 2, 5}, buffer);
  EXPECT_EQ(rows(buffer), (std::vector<std::string>{"a  de", "f  ij"}));
  // Clearing resets the style along with the text, so the green does not linger in a blank cell.
  EXPECT_EQ(buffer.cell(1, 0)->style, Style{});
  EXPECT_EQ(buffer.cell(3, 0)->style, Style::colored(Color::Green));
}

}  // namespace tui_toolkit_test
}  // namespace wexo::tui::toolkit
