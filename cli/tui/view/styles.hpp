#pragma once
// The colours the screens share. Every helper takes the no-colour setting: under it no foreground
// is ever set, while bold and reverse video stay.

#include <cstdint>

#include "cli/tui/toolkit/style.hpp"

namespace wexo::tui::view {

// Cyan and bold: first header lines, selection markers, the selected tab.
toolkit::Style accent_style(bool no_color);
// The colour of an invocation status: running cyan, pass green, failed and timeout red, unknown
// and skipped dark grey.
toolkit::Style invocation_status_style(std::uint8_t status, bool no_color);
// The glyph and colour of a stage or observation status: 0 "●" cyan, 1 "✓" green, 2 "✕" red,
// 3 "–" dark grey, anything else "?" dark grey.
const char* stage_status_glyph(std::uint8_t status);
toolkit::Style stage_status_style(std::uint8_t status, bool no_color);

}  // namespace wexo::tui::view
