// The quit confirmation and the device pairing panel drawn over the agents screen.
#include <gtest/gtest.h>

#include <string>

#include "cli/tui/toolkit/headless_backend.hpp"
#include "cli/tui/toolkit/text.hpp"
#include "cli/tui/view/render.hpp"
#include "common/text/unicode.hpp"
#include "server/pairing/pairing_qr.hpp"

namespace wexo::tui::view {
namespace tui_overlays_test {

using toolkit::Buffer;

// Checks the size, place and text of the boxes drawn over the agents screen. Each test sets
// overlay fields on a model, draws a whole frame at this fixed instant and locates the topmost box
// with find_box, then reads text relative to its corner. The QR tests derive the expected box from
// the QR text itself, so payload length, box size and the switch to the resize message are tied
// together. The last test sets both overlays and relies on their drawing order.
const SteadyInstant kNow = SteadyInstant{} + std::chrono::seconds(100);

// Draws once through a terminal that writes to the headless backend, then returns the backend's
// screen. A failed draw is reported, but the test goes on with whatever the screen holds.
Buffer draw(TuiModel& model, std::uint16_t width, std::uint16_t height) {
  toolkit::HeadlessBackend backend({width, height});
  toolkit::Terminal terminal(backend);
  EXPECT_TRUE(terminal.draw([&](toolkit::Frame& frame) { render(frame, model, kNow, false); }));
  return backend.screen();
}

// The number of bytes decides how large the QR gets: 100 bytes give 23 lines of text and 1 byte
// gives 15.
std::string qr_of(std::size_t bytes) { return server::render_pairing_qr_text(std::string(bytes, 'a')).value(); }

// The box whose top-left corner is the first "┌" found scanning rows from the top: x, y, width, height.
struct Box {
  // A negative position means that no box was found.
  int x = -1, y = -1, width = 0, height = 0;
};
// Follows the top border to the right corner and the left border down to the bottom corner, so the
// box must be complete and both borders uncovered. A box lower on the screen is never reached,
// which the overlap test depends on.
Box find_box(const Buffer& b) {
  for (std::uint16_t y = 0; y < b.area().height; ++y) {
    for (std::uint16_t x = 0; x < b.area().width; ++x) {
      if (b.cell(x, y)->symbol != U'┌') continue;
      Box box{x, y, 0, 0};
      int r = x;
      while (b.cell(r, y)->symbol != U'┐') ++r;
      int bottom = y;
      while (b.cell(x, bottom)->symbol != U'└') ++bottom;
      // Both corner cells belong to the box, hence the one added here and to the height.
      box.width = r - x + 1;
      box.height = bottom - y + 1;
      return box;
    }
  }
  return {};
}

PairingPanel panel_with(std::string qr) {
  return PairingPanel{"http://192.168.1.20:8787", std::move(qr), "in 10 minutes", {}};
}

// The width is 45 for the QR, 2 for margins and 2 for borders, 49 in all. The height is 23 QR
// lines plus 7: two borders, the heading, a blank line, server, expiry and the close hint.
TEST(TuiOverlays, QrBoxIsSizedFromTheQrAndCentred) {
  const std::string qr = qr_of(100);
  const auto lines = toolkit::split_lines(qr);
  ASSERT_EQ(lines.size(), 23u);  // 37 × 37 modules with the quiet zone
  ASSERT_EQ(toolkit::widest_line_width(qr), 45u);

  TuiModel model;
  model.pairing_panel = panel_with(qr);
  const Buffer screen = draw(model, 120, 40);
  const Box box = find_box(screen);
  EXPECT_EQ(box.width, 49);
  EXPECT_EQ(box.height, 30);
  EXPECT_EQ(box.x, (120 - 49) / 2);
  EXPECT_EQ(box.y, (40 - 30) / 2);
  // find returns a byte offset, which equals the column here because the cells left of the box
  // hold single-byte characters.
  EXPECT_EQ(screen.row_text(box.y).find("┌ Pair device ─"), static_cast<std::size_t>(box.x));
  // Reads the cells between the side borders one by one, so the result does not depend on the
  // bytes of the border characters.
  const auto inner = [&](int y) {
    std::string out;
    for (int x = box.x + 1; x < box.x + box.width - 1; ++x) append_utf8(out, screen.cell(x, y)->symbol);
    return out;
  };
  // The heading has 32 characters in 47 cells; the odd spare cell goes to the right.
  std::string heading_row(7, ' ');
  heading_row += "Scan inside the Wexo Android app";
  heading_row.append(8, ' ');
  EXPECT_EQ(inner(box.y + 1), heading_row);
  // Every QR line whole, one cell of margin on each side.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(inner(box.y + 2 + static_cast<int>(i)), " " + std::string(lines[i]) + " ") << i;
  }
  EXPECT_EQ(inner(box.y + 25), std::string(47, ' '));
  EXPECT_NE(screen.row_text(box.y + 26).find("Server: http://192.168.1.20:8787"), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 27).find("Expires: in 10 minutes"), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 28).find("P/Esc Close"), std::string::npos);
}

// 29 lines are one fewer than the 30 the QR box needs, so a box with the required size replaces
// it.
TEST(TuiOverlays, TooSmallForTheQrShowsTheResizeBox) {
  TuiModel model;
  model.pairing_panel = panel_with(qr_of(100));
  const Buffer screen = draw(model, 120, 29);
  const Box box = find_box(screen);
  EXPECT_EQ(box.width, 72);
  EXPECT_EQ(box.height, 8);
  EXPECT_EQ(box.x, 24);
  EXPECT_EQ(box.y, 29 / 2 - 4);
  EXPECT_NE(screen.row_text(box.y + 1).find("Resize the terminal to show the pairing QR"), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 2).find("Required: 49 columns × 30 rows"), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 3).find("Server: http://192.168.1.20:8787"), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 4).find("P/Esc Close"), std::string::npos);
  // A QR cut short could not be scanned, so not even a part of it may be drawn.
  EXPECT_EQ(screen.row_text(box.y + 5).find("█"), std::string::npos);
}

// The QR alone would need 29 + 4 = 33 columns, but the heading needs 32 + 2 = 34, so the larger of
// the two sets the width.
TEST(TuiOverlays, SmallestQrKeepsTheWholeHeading) {
  const std::string qr = qr_of(1);
  ASSERT_EQ(toolkit::split_lines(qr).size(), 15u);  // 21 × 21 modules
  ASSERT_EQ(toolkit::widest_line_width(qr), 29u);
  TuiModel model;
  model.pairing_panel = panel_with(qr);
  Buffer screen = draw(model, 120, 40);
  Box box = find_box(screen);
  EXPECT_EQ(box.width, 34);
  EXPECT_EQ(box.height, 22);
  EXPECT_NE(screen.row_text(box.y + 1).find("│Scan inside the Wexo Android app│"), std::string::npos);

  // The resize check uses the same width: an area of 33 columns is one too few.
  toolkit::HeadlessBackend backend({33, 40});
  toolkit::Terminal terminal(backend);
  ASSERT_TRUE(
      terminal.draw([&](toolkit::Frame& frame) { render_pairing_panel(frame, frame.area(), *model.pairing_panel); }));
  box = find_box(backend.screen());
  // The resize box is narrowed to the area instead of keeping its usual 72 columns.
  EXPECT_EQ(box.width, 33);
  EXPECT_EQ(box.height, 8);
  EXPECT_NE(backend.screen().row_text(box.y + 2).find("Required: 34 columns × 22 rows"), std::string::npos);
  // 22 lines are exactly enough, so the QR box fills the full height.
  screen = draw(model, 44, 22);
  box = find_box(screen);
  EXPECT_EQ(box.width, 34);
  EXPECT_EQ(box.height, 22);
}

TEST(TuiOverlays, QuitConfirmationCountsRunningInvocationsAndTheOverride) {
  TuiModel model;
  model.confirm_quit = true;
  Buffer screen = draw(model, 100, 30);
  Box box = find_box(screen);
  EXPECT_EQ(box.height, 7);
  EXPECT_EQ(box.x, 18);
  EXPECT_EQ(box.width, 64);
  EXPECT_EQ(box.y, 12);  // 23 spare lines: 12 above, 11 below
  EXPECT_NE(screen.row_text(box.y).find("┌ Confirm quit ─"), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 1).find("Quit Wexo and stop the Runtime?"), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 2).find("No invocation is active."), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 3).find("No session route override is active."), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 5).find("Y Confirm   N/Esc Keep running"), std::string::npos);
  // Cleared inside: nothing of the screen below shows through.
  for (int x = box.x + 1; x < box.x + box.width - 1; ++x) EXPECT_FALSE(screen.cell(x, box.y + 4)->style.bold);

  AgentMonitor agent;
  agent.key = "a";
  for (std::uint8_t n = 1; n <= 3; ++n) {
    // The ids differ in their last byte; equal keys would collapse into one entry and the count
    // would fall short of 3.
    Uuid::Octets bytes{};
    bytes[15] = n;
    agent.running.emplace(Uuid(bytes), InvocationMonitor{});
  }
  model.agents.emplace("a", std::move(agent));
  model.route_override_active = true;
  screen = draw(model, 100, 30);
  box = find_box(screen);
  EXPECT_NE(screen.row_text(box.y + 2).find("3 invocation(s) are still active."), std::string::npos);
  EXPECT_NE(screen.row_text(box.y + 3).find("A session route override is active."), std::string::npos);
}

// The quit box is drawn alone first, because its place can no longer be measured once the panel
// covers its middle.
TEST(TuiOverlays, PairingPanelLiesOnTopOfTheQuitConfirmation) {
  TuiModel model;
  model.confirm_quit = true;
  Buffer screen = draw(model, 120, 40);
  const Box quit = find_box(screen);
  ASSERT_GE(quit.y, 0);
  model.pairing_panel = panel_with(qr_of(100));
  screen = draw(model, 120, 40);
  // The pairing box is taller and starts higher, so the scan meets it before the quit box.
  const Box pairing = find_box(screen);
  EXPECT_EQ(pairing.width, 49);
  // Where they overlap the pairing panel shows: its borders cut the quit box's top border.
  EXPECT_EQ(screen.cell(pairing.x, quit.y)->symbol, U'│');
  EXPECT_EQ(screen.cell(quit.x, quit.y)->symbol, U'┌');
  EXPECT_EQ(screen.row_text(quit.y + 1).find("Quit Wexo and stop the Runtime?"), std::string::npos);
}

}  // namespace tui_overlays_test
}  // namespace wexo::tui::view
