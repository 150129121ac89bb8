#include "cli/tui/view/help_line.hpp"

#include "cli/tui/toolkit/paragraph.hpp"

namespace wexo::tui::view {

std::string help_line_text(std::string_view help, const std::optional<std::string>& status) {
  if (!status) return std::string(help);
  if (help.find("Back") != std::string_view::npos) return "← Back · " + *status;
  return *status;
}

void render_help_line(toolkit::Buffer& buffer, toolkit::Rect area, std::string_view help,
                      const std::optional<std::string>& status) {
  toolkit::Paragraph line{toolkit::text_of(help_line_text(help, status))};
  line.style = toolkit::Style{}.with_reversed();
  line.render(area, buffer);
}

}  // namespace wexo::tui::view
