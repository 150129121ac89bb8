#pragma once
// The bottom line of every screen: the key help, or the status message while one is set.

#include <optional>
#include <string>
#include <string_view>

#include "cli/tui/toolkit/buffer.hpp"

namespace wexo::tui::view {

// The help line's text: the help, or the status (after "← Back · " when the help offers "Back").
std::string help_line_text(std::string_view help, const std::optional<std::string>& status);
// Draws it over `area` in reverse video, unwrapped, with no colour.
void render_help_line(toolkit::Buffer& buffer, toolkit::Rect area, std::string_view help,
                      const std::optional<std::string>& status);

}  // namespace wexo::tui::view
