// The terminal UI's key map: which overlay or mode takes a key first, each screen's keys, and when
// quitting asks first. Keys are synthetic events; the terminal's bytes are decoded apart.
#include "cli/tui/model/tui_model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/tui/toolkit/key_bytes.hpp"

namespace wexo::tui {
namespace tui_key_handling_test {

using cli::MonitorDuration;
using toolkit::KeyCode;
using toolkit::KeyEvent;

SteadyInstant at(int ms) { return SteadyInstant{} + std::chrono::milliseconds(ms); }

Uuid id_of(std::uint32_t n, std::uint8_t tag = 1) {
  Uuid::Octets bytes{};
  bytes[0] = tag;
  bytes[15] = static_cast<std::uint8_t>(n);
  return Uuid(bytes);
}

std::string key_of(const std::string& agent) { return cli::composite_key(agent, ""); }

MonitorEvent::InvocationStarted started(const std::string& agent, std::uint32_t n, std::uint64_t started_at_ms) {
  return {agent, agent, agent, "chat", "prov", "model", id_of(n), started_at_ms};
}

MonitorEvent::InvocationFinished finished(std::uint32_t n) {
  return {std::nullopt, MonitorDuration::from_millis(100), id_of(n), cli::invocation_end::kDelivered};
}

MonitorEvent::Stage stage(std::uint32_t n, std::uint32_t observation, std::uint8_t code) {
  MonitorEvent::Stage e;
  e.invocation_id = id_of(n);
  e.observation_id = id_of(observation, 2);
  e.stage = code;
  e.status = cli::observation_status::kPassed;
  e.start_offset = MonitorDuration::from_millis(observation);
  return e;
}

KeyEvent ch(char32_t c) { return KeyEvent{KeyCode::Char, c, false, false}; }
KeyEvent ctrl(char32_t c) { return KeyEvent{KeyCode::Char, c, true, false}; }
KeyEvent alt(char32_t c) { return KeyEvent{KeyCode::Char, c, false, true}; }
KeyEvent code(KeyCode k) { return KeyEvent{k, 0, false, false}; }
std::vector<KeyEvent> repeated(const KeyEvent& key, std::size_t n) { return std::vector<KeyEvent>(n, key); }

// Agents "a" (a finished invocation with Connect, Decode and Deliver observations) and "b" (one
// finished invocation), nothing running, on the agents list with "a" selected.
TuiModel finished_agents() {
  TuiModel model;
  model.sort = AgentSort::Agent;
  model.apply_event(started("a", 1, 100), at(0));
  model.apply_event(stage(1, 1, cli::trace_stage::kConnect), at(1));
  model.apply_event(stage(1, 2, cli::trace_stage::kDecode), at(1));
  model.apply_event(stage(1, 3, cli::trace_stage::kDeliver), at(1));
  model.apply_event(finished(1), at(2));
  model.apply_event(started("b", 2, 200), at(0));
  model.apply_event(finished(2), at(2));
  model.refresh_agent_list(at(3));
  model.selected_agent = key_of("a");
  return model;
}

void on_agents(TuiModel& model) { model = finished_agents(); }
void on_detail(TuiModel& model) {
  on_agents(model);
  model.open_selected_agent();
}
void on_inspector(TuiModel& model) {
  on_detail(model);
  model.open_selected_invocation();
}
void on_optimize(TuiModel& model) {
  on_agents(model);
  model.screen = screen::Optimize{};
  model.measured_combinations.resize(3);
}
void with_running(TuiModel& model) { model.apply_event(started("r", 9, 300), at(0)); }

// What a key may change, for comparing before and after.
struct Snapshot {
  Screen screen;
  std::string search_text;
  std::optional<std::string> selected_agent;
  std::optional<std::string> status_line;
  bool pairing_open;
  bool confirm_quit;
  bool search_editing;
  bool has_selected_invocation;
  Uuid selected_invocation;
  std::uint64_t agent_scroll;
  std::uint64_t optimize_selection;
  std::uint64_t exclusion_selection;
  std::uint16_t detail_scroll;
  AgentFilter filter;
  AgentSort sort;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const TuiModel& m) {
  return {m.screen,
          m.search_text,
          m.selected_agent,
          m.status_line,
          m.pairing_panel.has_value(),
          m.confirm_quit,
          m.search_editing,
          m.has_selected_invocation,
          m.selected_invocation,
          m.agent_scroll,
          m.optimize_selection,
          m.exclusion_selection,
          m.detail_scroll,
          m.filter,
          m.sort};
}

const screen::TraceInspector& inspector_of(const TuiModel& model) {
  return std::get<screen::TraceInspector>(model.screen);
}

using Check = std::function<void(const Snapshot& before, const TuiModel& after)>;

void unchanged(const Snapshot& before, const TuiModel& after) { EXPECT_TRUE(snapshot(after) == before); }

struct KeyCase {
  std::string name;
  std::function<void(TuiModel&)> setup;
  std::vector<KeyEvent> keys;
  TuiAction action;  // of the last key
  Check check;
};

std::vector<KeyCase> key_cases() {
  std::vector<KeyCase> cases;
  const auto add = [&cases](KeyCase c) { cases.push_back(std::move(c)); };
  const std::pair<const char*, void (*)(TuiModel&)> screens[] = {
      {"agents", on_agents}, {"agent detail", on_detail}, {"trace inspector", on_inspector}, {"optimize", on_optimize}};

  // Ctrl-C, and quitting.
  add({"Ctrl-C while typing a search is ignored",
       [](TuiModel& m) {
         on_agents(m);
         with_running(m);
       },
       {ch(U'/'), ch(U'a'), ctrl(U'c'), alt(U'x')},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) {
         EXPECT_EQ(m.search_text, "a");
         EXPECT_TRUE(m.search_editing);
         EXPECT_FALSE(m.confirm_quit);
       }});
  add({"Ctrl-C with the quit confirmation open is ignored",
       [](TuiModel& m) {
         on_agents(m);
         m.confirm_quit = true;
       },
       {ctrl(U'c')},
       TuiAction::None,
       unchanged});
  for (const auto& [name, setup] : screens) {
    add({std::string("Ctrl-Shift-C does nothing on ") + name, setup, {ctrl(U'C')}, TuiAction::None, unchanged});
  }
  add({"Ctrl-C with nothing running quits", on_agents, {ctrl(U'c')}, TuiAction::Quit, nullptr});
  add({"Ctrl-C with an invocation running asks",
       with_running,
       {ctrl(U'c')},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_TRUE(m.confirm_quit); }});
  for (const auto& [name, setup] : screens) {
    add({std::string("Q with nothing running quits on ") + name, setup, {ch(U'Q')}, TuiAction::Quit, unchanged});
  }
  add({"q with an invocation running opens the confirmation",
       [](TuiModel& m) {
         on_agents(m);
         with_running(m);
       },
       {ch(U'q')},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_TRUE(m.confirm_quit); }});
  add({"q with a comparison running opens the confirmation",
       [](TuiModel& m) {
         on_optimize(m);
         m.optimization_running = true;
       },
       {ch(U'q')},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_TRUE(m.confirm_quit); }});
  add({"q with a route override opens the confirmation",
       [](TuiModel& m) {
         on_inspector(m);
         m.route_override_active = true;
       },
       {ch(U'q')},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_TRUE(m.confirm_quit); }});
  add({"Y in the confirmation quits", with_running, {ch(U'Q'), ch(U'Y')}, TuiAction::Quit, nullptr});
  for (const KeyEvent& decline : {ch(U'n'), ch(U'N'), code(KeyCode::Esc)}) {
    add({"N or Esc closes the confirmation and stays on the screen",
         [](TuiModel& m) {
           on_detail(m);
           with_running(m);
         },
         {ch(U'q'), decline},
         TuiAction::None,
         unchanged});
  }
  add({"other keys leave the confirmation open",
       [](TuiModel& m) {
         on_agents(m);
         m.confirm_quit = true;
       },
       {code(KeyCode::Down), ch(U'q'), ch(U'b'), code(KeyCode::Enter)},
       TuiAction::None,
       unchanged});

  // Search editing.
  add({"Backspace removes a whole multi-byte character",
       on_agents,
       {ch(U'/'), ch(U'a'), ch(U'\u00e9'), ch(U'\u20ac'), ch(U'\U0001F600'), code(KeyCode::Backspace),
        code(KeyCode::Backspace)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(m.search_text, "a\xc3\xa9"); }});
  add({"Backspace on an empty search keeps it empty",
       on_agents,
       {ch(U'/'), code(KeyCode::Backspace)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) {
         EXPECT_EQ(m.search_text, "");
         EXPECT_TRUE(m.search_editing);
       }});
  add({"typing searches at once and Enter keeps the text",
       on_agents,
       {ch(U'/'), ch(U'B'), code(KeyCode::Enter)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) {
         EXPECT_EQ(m.search_text, "B");
         EXPECT_FALSE(m.search_editing);
         EXPECT_EQ(m.selected_agent, key_of("b"));
       }});
  add({"letters that are keys elsewhere are text while searching",
       on_agents,
       {ch(U'/'), ch(U'q'), ch(U'f')},
       TuiAction::None,
       [](const Snapshot& before, const TuiModel& m) {
         EXPECT_EQ(m.search_text, "qf");
         EXPECT_EQ(m.filter, before.filter);
       }});
  add({"Esc in search empties the text without searching again",
       [](TuiModel& m) {
         on_agents(m);
         m.search_editing = true;
         m.search_text = "zz";
         m.selected_agent = key_of("gone");  // searching again would pick the first listed agent
         m.agent_scroll = 5;
       },
       {code(KeyCode::Esc)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) {
         EXPECT_EQ(m.search_text, "");
         EXPECT_FALSE(m.search_editing);
         EXPECT_EQ(m.selected_agent, key_of("gone"));
         EXPECT_EQ(m.agent_scroll, 5u);
       }});
  add({"a search in the trace inspector moves to the first match, Esc leaves it there",
       on_inspector,
       {ch(U'/'), ch(U'd'), ch(U'e'), ch(U'c'), code(KeyCode::Esc)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) {
         EXPECT_EQ(m.search_text, "");
         EXPECT_EQ(inspector_of(m).selected_item, TraceItem::of(id_of(2, 2)));
         EXPECT_EQ(inspector_of(m).focused_item, TraceItem::of(id_of(2, 2)));
       }});

  // The optimization panel.
  add({"PageDown on a panel of 3 rows from row 1 lands on row 2",
       [](TuiModel& m) {
         on_optimize(m);
         m.optimize_selection = 1;
       },
       {code(KeyCode::PageDown)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(m.optimize_selection, 2u); }});
  add({"Up and PageUp stop at row 0",
       on_optimize,
       {code(KeyCode::Down), code(KeyCode::PageUp), code(KeyCode::Up)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(m.optimize_selection, 0u); }});
  add({"[ and ] on an empty exclusion list stay 0",
       on_optimize,
       {ch(U'['), ch(U']'), ch(U'[')},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(m.exclusion_selection, 0u); }});
  add({"] stops at the last excluded row",
       [](TuiModel& m) {
         on_optimize(m);
         m.excluded_candidates.resize(2);
       },
       {ch(U']'), ch(U']'), ch(U']')},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(m.exclusion_selection, 1u); }});
  add({"A activates the plan on the panel", on_optimize, {ch(U'A')}, TuiAction::ActivatePlan, unchanged});
  add({"u undoes the plan on the panel", on_optimize, {ch(U'u')}, TuiAction::UndoPlan, unchanged});
  add({"Esc leaves the panel",
       on_optimize,
       {code(KeyCode::Esc)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_TRUE(std::holds_alternative<screen::Agents>(m.screen)); }});
  for (const auto& [name, setup] : screens) {
    if (std::string(name) == "optimize") continue;
    for (const KeyEvent& key : {ch(U'A'), ch(U'u'), ch(U'['), ch(U']')}) {
      add({std::string("A, U, [ and ] do nothing on ") + name, setup, {key}, TuiAction::None, unchanged});
    }
  }

  // The trace inspector and the agent detail.
  add({"J pressed 30,000 times stops at 65535", on_inspector, repeated(ch(U'J'), 30000), TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(m.detail_scroll, 65535); }});
  add({"K at 0 stays 0",
       on_inspector,
       {ch(U'j'), ch(U'k'), ch(U'K')},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(m.detail_scroll, 0); }});
  add({"Tab cycles the tabs back to Summary and resets the scroll",
       on_inspector,
       {ch(U'j'), code(KeyCode::Tab), code(KeyCode::Tab), code(KeyCode::Tab), code(KeyCode::Tab)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) {
         EXPECT_EQ(inspector_of(m).tab, 4);
         EXPECT_EQ(m.detail_scroll, 0);
       }});
  add({"Tab from Events returns to Summary",
       [](TuiModel& m) {
         on_inspector(m);
         std::get<screen::TraceInspector>(m.screen).tab = 4;
       },
       {code(KeyCode::Tab)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(inspector_of(m).tab, 0); }});
  add({"PageDown in the inspector moves 8 and stops at the last line",
       on_inspector,
       {code(KeyCode::PageDown)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) {
         EXPECT_EQ(inspector_of(m).selected_item, TraceItem::of(id_of(3, 2)));
       }});
  add({"T toggles the timeline", on_inspector, {ch(U'T')}, TuiAction::None, [](const Snapshot&, const TuiModel& m) {
         EXPECT_TRUE(inspector_of(m).timeline);
       }});
  add({"E in the inspector opens the editor", on_inspector, {ch(U'e')}, TuiAction::OpenEditor, unchanged});
  add({"E on the agent detail does nothing", on_detail, {ch(U'E')}, TuiAction::None, unchanged});
  add({"E on the agents list does nothing", on_agents, {ch(U'e')}, TuiAction::None, unchanged});
  add({"Left in the inspector goes back to the agent detail",
       on_inspector,
       {code(KeyCode::Left)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(m.screen, Screen(screen::AgentDetail{key_of("a")})); }});
  add({"Enter opens the agent and then its invocation",
       on_agents,
       {code(KeyCode::Enter), code(KeyCode::Right)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(inspector_of(m).invocation_id, id_of(1)); }});
  add({"/ on the agent detail starts no search", on_detail, {ch(U'/'), ch(U'x')}, TuiAction::None, unchanged});
  add({"Left and Esc do nothing on the agents list",
       on_agents,
       {code(KeyCode::Left), code(KeyCode::Esc)},
       TuiAction::None,
       unchanged});

  // The agents list.
  add({"Down and PageDown move the agent selection",
       on_agents,
       {code(KeyCode::PageDown)},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) { EXPECT_EQ(m.selected_agent, key_of("b")); }});
  add({"F cycles the filter and S the sort",
       on_agents,
       {ch(U'F'), ch(U'f'), ch(U's')},
       TuiAction::None,
       [](const Snapshot&, const TuiModel& m) {
         EXPECT_EQ(m.filter, AgentFilter::Problems);
         EXPECT_EQ(m.sort, AgentSort::Attention);
       }});
  for (const auto& [name, setup] : screens) {
    add({std::string("B opens the Dashboard on ") + name, setup, {ch(U'b')}, TuiAction::OpenDashboard, unchanged});
    add({std::string("Ctrl-B acts like B on ") + name, setup, {ctrl(U'b')}, TuiAction::OpenDashboard, unchanged});
    add({std::string("O optimizes on ") + name, setup, {ch(U'O')}, TuiAction::Optimize, unchanged});
    add({std::string("P pairs a device on ") + name, setup, {ch(U'p')}, TuiAction::PairDevice, unchanged});
  }

  // The pairing panel.
  for (const KeyEvent& close : {ch(U'P'), ch(U'p'), code(KeyCode::Esc)}) {
    add({"P, p or Esc closes the pairing panel",
         [](TuiModel& m) {
           on_inspector(m);
           m.pairing_panel = PairingPanel{"server", std::nullopt, "soon", std::nullopt};
         },
         {close},
         TuiAction::None,
         [](const Snapshot& before, const TuiModel& m) {
           EXPECT_FALSE(m.pairing_panel);
           EXPECT_EQ(m.screen, before.screen);
         }});
  }
  for (const KeyEvent& other : {ch(U'q'), ctrl(U'c'), ch(U'y'), ch(U'/'), ch(U'e'), ch(U'b'), ch(U'j'),
                                code(KeyCode::Left), code(KeyCode::Down), code(KeyCode::Enter), code(KeyCode::Tab)}) {
    add({"only P and Esc act while the pairing panel is open",
         [](TuiModel& m) {
           on_inspector(m);
           with_running(m);
           m.pairing_panel = PairingPanel{"server", std::nullopt, "soon", std::nullopt};
         },
         {other},
         TuiAction::None,
         unchanged});
  }
  return cases;
}

TEST(TuiKeyHandling, KeyMap) {
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.name);
    TuiModel model;
    c.setup(model);
    const Snapshot before = snapshot(model);
    TuiAction action = TuiAction::None;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      action = model.handle_key(c.keys[i], at(10));
      if (i + 1 < c.keys.size() && action != TuiAction::None) ADD_FAILURE() << "key " << i << " gave an action";
    }
    EXPECT_EQ(action, c.action);
    if (c.check) c.check(before, model);
  }
}

// The bytes of a classic terminal: Ctrl with a letter arrives as its control byte, so Ctrl-Shift-C
// and Ctrl-C are the same byte; an Esc prefix means Alt.
TEST(TuiKeyHandling, TerminalCharacters) {
  struct Case {
    char32_t input;
    KeyEvent expected;
  };
  const Case cases[] = {
      {3, ctrl(U'c')},
      {1, ctrl(U'a')},
      {26, ctrl(U'z')},
      {U'C', ch(U'C')},
      {U'q', ch(U'q')},
      {U'\r', code(KeyCode::Enter)},
      {U'\n', code(KeyCode::Enter)},
      {U'\t', code(KeyCode::Tab)},
      {8, code(KeyCode::Backspace)},
      {127, code(KeyCode::Backspace)},
      {27, code(KeyCode::Esc)},
      {U'\u0157', ch(U'\u0157')},  // the value of ncurses' KEY_ENTER, typed as a letter
      {U'\u00e9', ch(U'\u00e9')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.input));
    const KeyEvent key = toolkit::key_of_character(c.input);
    EXPECT_EQ(key.code, c.expected.code);
    EXPECT_EQ(key.ch, c.expected.ch);
    EXPECT_EQ(key.ctrl, c.expected.ctrl);
    EXPECT_FALSE(key.alt);
  }
  const KeyEvent alt_x = toolkit::with_alt(toolkit::key_of_character(U'x'));
  EXPECT_TRUE(alt_x.alt);
  EXPECT_EQ(alt_x.ch, U'x');
  const KeyEvent ctrl_alt_c = toolkit::with_alt(toolkit::key_of_character(3));
  EXPECT_TRUE(ctrl_alt_c.alt && ctrl_alt_c.ctrl);

  // Ctrl-C typed at the terminal is the quit key; with Alt held it is still Ctrl-C.
  TuiModel model;
  EXPECT_EQ(model.handle_key(toolkit::key_of_character(3), at(0)), TuiAction::Quit);
  EXPECT_EQ(model.handle_key(ctrl_alt_c, at(0)), TuiAction::Quit);
}

}  // namespace tui_key_handling_test
}  // namespace wexo::tui
