// The two boxes drawn over any screen: the quit confirmation and the device pairing panel.
#include <fmt/format.h>

#include <algorithm>

#include "cli/tui/toolkit/clear.hpp"
#include "cli/tui/toolkit/layout.hpp"
#include "cli/tui/toolkit/paragraph.hpp"
#include "cli/tui/view/render.hpp"
#include "common/text/utf8_length.hpp"

namespace wexo::tui::view {
namespace {

using namespace toolkit;
using C = Constraint;

constexpr std::string_view kPairingHeading = "Scan inside the Wexo Android app";
constexpr std::uint16_t kResizeBoxWidth = 72;
constexpr std::uint16_t kResizeBoxHeight = 8;

// Callers add in wider integers and cap here, so a large sum stops at 65535 instead of wrapping:
// 65540 would otherwise narrow to 4.
std::uint16_t saturate(std::uint64_t n) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(n, 0xFFFF)); }

// The box sits on cells a screen has already drawn, so they are cleared first; otherwise old text
// would show between the centred lines.
void render_box(Frame& frame, Rect box, const std::string& text, std::string title) {
  frame.render(Clear{}, box);
  Paragraph paragraph{text_of(text)};
  paragraph.alignment = Alignment::Center;
  paragraph.block = Block::all(std::move(title));
  frame.render(paragraph, box);
}

}  // namespace

void render_quit_confirmation(Frame& frame, Rect area, const TuiModel& model) {
  const std::uint64_t running = model.running_invocation_count();
  const std::string invocations =
      running > 0 ? fmt::format("{} invocation(s) are still active.", running) : "No invocation is active.";
  const char* override_line =
      model.route_override_active ? "A session route override is active." : "No session route override is active.";
  const std::string text = fmt::format("Quit Wexo and stop the Runtime?\n{}\n{}\n\nY Confirm   N/Esc Keep running",
                                       invocations, override_line);
  // Five lines of text, the blank one included, and two border rows make the fixed height of 7.
  // The flexible bands above and below centre it.
  const Rect band = split(area, Direction::Vertical, {C::min(0), C::length(7), C::min(0)})[1];
  const Rect box = split(band, Direction::Horizontal, {C::percentage(18), C::percentage(64), C::percentage(18)})[1];
  render_box(frame, box, text, " Confirm quit ");
}

void render_pairing_panel(Frame& frame, Rect area, const PairingPanel& panel) {
  const std::string qr = panel.qr.value_or("");
  const std::uint64_t qr_rows = split_lines(qr).size();
  const std::uint64_t qr_width = widest_line_width(qr);
  // The heading is wider than the smallest QR symbol's lines: the box is never narrower than it.
  const std::uint16_t required_columns =
      saturate(std::max<std::uint64_t>(qr_width + 4, utf8_length(kPairingHeading) + 2));
  // The heading, server, expiry and key lines and the two borders take 6 rows besides the QR,
  // which leaves one spare.
  const std::uint16_t required_rows = saturate(qr_rows + 7);

  if (area.width < required_columns || area.height < required_rows) {
    const std::uint16_t width = std::min(area.width, kResizeBoxWidth);
    // Below 8 rows the centring term is negative: at height 6 it is 3 - 4 = -1, which would put
    // the box above the area. Such a box starts at the top, and the intersection cuts its fixed 8
    // rows to the frame.
    const std::uint32_t y = area.height < kResizeBoxHeight ? area.y : area.y + (area.height / 2 - 4);
    const Rect box{saturate(area.x + (area.width - width) / 2), saturate(y), width, kResizeBoxHeight};
    render_box(frame, box.intersection(frame.area()),
               fmt::format("Resize the terminal to show the pairing QR\nRequired: {} columns × {} rows\nServer: {}\n"
                           "P/Esc Close",
                           required_columns, required_rows, panel.server),
               " Pair device ");
    return;
  }
  // The size check above guarantees that neither subtraction goes negative. With 80 columns and a
  // 33-column QR, 37 are required and the box starts (80 - 37) / 2 = 21 columns in.
  const Rect box{saturate(area.x + (area.width - required_columns) / 2),
                 saturate(area.y + (area.height - required_rows) / 2), required_columns, required_rows};
  render_box(
      frame, box,
      fmt::format("{}\n{}\nServer: {}\nExpires: {}\nP/Esc Close", kPairingHeading, qr, panel.server, panel.expires),
      " Pair device ");
}

}  // namespace wexo::tui::view
