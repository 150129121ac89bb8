#pragma once
// One complete frame of the terminal UI: the size check, the open screen, then the overlays (the
// quit confirmation, then the pairing panel on top).

#include "cli/tui/model/tui_model.hpp"
#include "cli/tui/toolkit/terminal.hpp"

namespace wexo::tui::view {

// The only change made to the model is the agents table's scroll correction.
void render(toolkit::Frame& frame, TuiModel& model, SteadyInstant now, bool no_color);

// The parts, each drawing into `area` of the frame.
void render_agents_screen(toolkit::Frame& frame, toolkit::Rect area, TuiModel& model, SteadyInstant now,
                          bool no_color);
void render_quit_confirmation(toolkit::Frame& frame, toolkit::Rect area, const TuiModel& model);
// The trace inspector's detail pane for the focused item of one invocation.
void render_detail_pane(toolkit::Frame& frame, toolkit::Rect area, const InvocationMonitor& invocation,
                        SteadyInstant now, std::string_view search, std::uint16_t detail_scroll,
                        const TraceItem& focused, std::uint8_t tab, bool no_color);
void render_pairing_panel(toolkit::Frame& frame, toolkit::Rect area, const PairingPanel& panel);

inline constexpr const char* kAgentsHelp =
    "↑↓ Select  → Focus  O Optimize  P Pair device  F Filter  / Search  S Sort  B Dashboard  Q Quit";
inline constexpr const char* kSearchHelp = "Search: type · Enter Keep · Esc Cancel";

}  // namespace wexo::tui::view
