/*
 * Turns the model into one drawn frame: a visitor picks the drawing function for the alternative
 * held in model.screen, and the overlays follow because later drawing covers earlier cells. Below
 * the minimum size, a wrapped message replaces all of this.
 */
#include "cli/tui/view/render.hpp"

#include "cli/tui/toolkit/paragraph.hpp"

namespace wexo::tui::view {
namespace {

using namespace toolkit;

constexpr std::uint16_t kMinWidth = 42;
constexpr std::uint16_t kMinHeight = 11;

}  // namespace

void render(Frame& frame, TuiModel& model, SteadyInstant now, bool no_color) {
  const Rect area = frame.area();
  // One short dimension is enough: a 100 × 10 terminal gets only the message, even with an overlay
  // open.
  if (area.width < kMinWidth || area.height < kMinHeight) {
    Paragraph message{text_of("Wexo TUI needs at least 42 × 11. Resize the terminal or use headless output.")};
    message.alignment = Alignment::Center;
    message.wrap = Wrap{true};
    frame.render(message, area);
    return;
  }
  // std::visit needs a matching overload for every alternative of the screen variant, so a new
  // screen without one fails to compile.
  struct Dispatch {
    Frame& frame;
    Rect area;
    TuiModel& model;
    SteadyInstant now;
    bool no_color;
    void operator()(const screen::Agents&) const { render_agents_screen(frame, area, model, now, no_color); }
    void operator()(const screen::AgentDetail& detail) const {
      render_agent_detail_screen(frame, area, model, detail.agent_key, now, no_color);
    }
    void operator()(const screen::TraceInspector& trace) const {
      render_trace_inspector_screen(frame, area, model, trace, now, no_color);
    }
    void operator()(const screen::Optimize&) const { render_optimization_panel(frame, area, model, no_color); }
  };
  std::visit(Dispatch{frame, area, model, now, no_color}, model.screen);
  if (model.confirm_quit) render_quit_confirmation(frame, area, model);
  if (model.pairing_panel) render_pairing_panel(frame, area, *model.pairing_panel);
}

}  // namespace wexo::tui::view
