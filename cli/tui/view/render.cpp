#include "cli/tui/view/render.hpp"

#include "cli/tui/toolkit/layout.hpp"
#include "cli/tui/toolkit/paragraph.hpp"
#include "cli/tui/view/help_line.hpp"

namespace wexo::tui::view {
namespace {

using namespace toolkit;

constexpr std::uint16_t kMinWidth = 42;
constexpr std::uint16_t kMinHeight = 11;

// The screens still to come: their title on one line and the way back.
void render_placeholder(Frame& frame, Rect area, const TuiModel& model, const char* title) {
  const auto rows = split(area, Direction::Vertical, {Constraint::min(1), Constraint::length(1)});
  frame.render(Paragraph{text_of(std::string(" ") + title)}, rows[0]);
  render_help_line(frame.buffer(), rows[1], "Esc ← Back  Q Quit", model.status_line);
}

}  // namespace

void render(Frame& frame, TuiModel& model, SteadyInstant now, bool no_color) {
  const Rect area = frame.area();
  if (area.width < kMinWidth || area.height < kMinHeight) {
    Paragraph message{text_of("Wexo TUI needs at least 42 × 11. Resize the terminal or use headless output.")};
    message.alignment = Alignment::Center;
    message.wrap = Wrap{true};
    frame.render(message, area);
    return;
  }
  struct Dispatch {
    Frame& frame;
    Rect area;
    TuiModel& model;
    SteadyInstant now;
    bool no_color;
    void operator()(const screen::Agents&) const { render_agents_screen(frame, area, model, now, no_color); }
    void operator()(const screen::AgentDetail&) const { render_placeholder(frame, area, model, "AGENT DETAIL"); }
    void operator()(const screen::TraceInspector&) const { render_placeholder(frame, area, model, "TRACE INSPECTOR"); }
    void operator()(const screen::Optimize&) const { render_placeholder(frame, area, model, "OPTIMIZE"); }
  };
  std::visit(Dispatch{frame, area, model, now, no_color}, model.screen);
  if (model.confirm_quit) render_quit_confirmation(frame, area, model);
  if (model.pairing_panel) render_pairing_panel(frame, area, *model.pairing_panel);
}

}  // namespace wexo::tui::view
