#include "cli/tui/view/render.hpp"

namespace wexo::tui::view {

// The pane's content comes with its own change; until then it stays empty.
void render_detail_pane(toolkit::Frame&, toolkit::Rect, const InvocationMonitor&, SteadyInstant, std::string_view,
                        std::uint16_t, const TraceItem&, std::uint8_t, bool) {}

}  // namespace wexo::tui::view
