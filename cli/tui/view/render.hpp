#pragma once
// One complete frame of the terminal UI: the size check, the open screen, then the overlays (the
// quit confirmation, then the pairing panel on top).

#include "cli/tui/model/tui_model.hpp"
#include "cli/tui/toolkit/terminal.hpp"

namespace wexo::tui::view {

// The only change made to the model is the agents table's scroll correction.
void render(toolkit::Frame& frame, TuiModel& model, SteadyInstant now, bool no_color);

// The parts, each drawing into `area` of the frame.
void render_agents_screen(toolkit::Frame& frame, toolkit::Rect area, TuiModel& model, SteadyInstant now, bool no_color);
// The drill-down screens; each shows that its agent or trace is gone instead of failing.
void render_agent_detail_screen(toolkit::Frame& frame, toolkit::Rect area, const TuiModel& model,
                                std::string_view agent_key, SteadyInstant now, bool no_color);
void render_trace_inspector_screen(toolkit::Frame& frame, toolkit::Rect area, const TuiModel& model,
                                   const screen::TraceInspector& view, SteadyInstant now, bool no_color);
void render_optimization_panel(toolkit::Frame& frame, toolkit::Rect area, const TuiModel& model, bool no_color);
void render_quit_confirmation(toolkit::Frame& frame, toolkit::Rect area, const TuiModel& model);
// The trace inspector's detail pane for the focused item of one invocation.
void render_detail_pane(toolkit::Frame& frame, toolkit::Rect area, const InvocationMonitor& invocation,
                        SteadyInstant now, std::string_view search, std::uint16_t detail_scroll,
                        const TraceItem& focused, std::uint8_t tab, bool no_color);
void render_pairing_panel(toolkit::Frame& frame, toolkit::Rect area, const PairingPanel& panel);

inline constexpr const char* kAgentsHelp =
    "↑↓ Select  → Focus  O Optimize  P Pair device  F Filter  / Search  S Sort  B Dashboard  Q Quit";
inline constexpr const char* kSearchHelp = "Search: type · Enter Keep · Esc Cancel";
inline constexpr const char* kAgentDetailHelp = "↑↓ Select  →/Enter Inspect  ←/Esc Agents  O Optimize  B Dashboard";
inline constexpr const char* kTraceHelp =
    "↑↓ Preview  Wheel/JK Scroll  Tab Detail  T Tree/Timeline  / Search  E Editor  B Dashboard  ← Back";
inline constexpr const char* kTraceShortHelp = "↑↓ Preview  Wheel/JK Scroll  Tab Detail  ← Back";
inline constexpr const char* kTraceSearchHelp = "Search Trace: type · Enter Keep · Esc Cancel";
inline constexpr const char* kOptimizeHelp =
    "↑↓ Select  [ ] Exclusion  O Measure  A Activate  U Undo  ← Back  B Dashboard";
inline constexpr const char* kOptimizeShortHelp = "↑↓ Config  [ ] Exclusion  ← Back";

}  // namespace wexo::tui::view
