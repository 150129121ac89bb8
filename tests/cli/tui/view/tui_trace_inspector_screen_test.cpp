// The trace inspector screen on the headless backend: its header and tabs, the list pane's layout,
// rows, titles, searching and scrolling, the help line and a trace that is gone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "cli/tui/view/display_text.hpp"
#include "common/text/utf8_length.hpp"
#include "tests/cli/tui/view/tui_screen_support.hpp"

namespace wexo::tui::view {
namespace tui_trace_inspector_screen_test {

using namespace testing;
using cli::MonitorDuration;
using toolkit::Buffer;
using toolkit::Color;
namespace obs = cli::observation_status;
namespace kind = cli::observation_kind;

// Draws the trace inspector for one hand-built invocation and compares header, tabs, list rows,
// colours and help line. model_with_trace builds the agent, its finished invocation and the open
// screen; view_of and invocation_of then give each test references for changing that model in
// place before it draws. list_row and expected_row are counterparts: one cuts a row out of the
// drawn list, the other composes the same text from its two cells. Their offsets follow from the
// width of 140 columns, so both are meant for draws at that width.
const std::string kKey = cli::composite_key("agent-1", "chat");
const Uuid kInvocation = numbered_id(9);

// The different leading byte keeps these ids apart from invocation ids with the same number, so a
// parent id names either the invocation or one observation, never both.
Uuid observation_id(std::uint32_t n) { return numbered_id(n, 0xcd); }

// Leaves all times unset. A span built this way is listed with 0ms and an event with "@ --", so
// tests that care about times set them afterwards.
TraceObservation observation(std::uint32_t n, std::string name, std::uint8_t of_kind, std::uint8_t state,
                             std::optional<Uuid> parent) {
  TraceObservation o;
  o.observation_id = observation_id(n);
  o.name = std::move(name);
  o.kind = of_kind;
  o.status = state;
  o.parent_id = parent;
  return o;
}

// An agent with one finished chat invocation: Queue under the root, Decode under Queue, two events
// (one without any time), and two spans whose parents point at each other.
TuiModel model_with_trace() {
  InvocationMonitor invocation;
  invocation.invocation_id = kInvocation;
  invocation.route_agent_id = "agent-1";
  invocation.agent_id = "agent-1";
  invocation.capability = "chat";
  invocation.provider_key = "prov-a";
  invocation.model = "llama-3";
  invocation.status = cli::invocation_status::kPass;
  invocation.duration = MonitorDuration::from_millis(2500);

  // The parent is the invocation's own id, which places the row directly under the whole trace.
  TraceObservation queue = observation(1, "Queue", kind::kSpan, obs::kPassed, kInvocation);
  queue.duration = MonitorDuration::from_millis(120);
  // The parent is Queue, so this row is indented two cells further than the ones under the root.
  TraceObservation decode = observation(2, "Decode", kind::kGeneration, obs::kPassed, observation_id(1));
  decode.duration = MonitorDuration::from_millis(1200);
  TraceObservation accepted = observation(3, "App accepted", kind::kEvent, obs::kPassed, kInvocation);
  // No parent at all; the row is listed at the same depth as one that names the invocation.
  TraceObservation frame = observation(4, "Frame", kind::kEvent, obs::kFailed, {});
  // Both offsets are set and differ, so the row shows which of them is used: the end, 900 ms.
  frame.start_offset = MonitorDuration::from_millis(700);
  frame.end_offset = MonitorDuration::from_millis(900);
  TraceObservation loop_a = observation(5, "Loop A", kind::kSpan, obs::kActive, observation_id(6));
  TraceObservation loop_b = observation(6, "Loop B", kind::kSpan, obs::kActive, observation_id(5));
  // The list rows follow this order after the row for the whole trace, so observation 3 in the
  // vector is list row 4.
  invocation.observations = {queue, decode, accepted, frame, loop_a, loop_b};

  AgentMonitor agent;
  agent.key = kKey;
  agent.agent_id = "agent-1";
  agent.agent_name = "Helper";
  agent.finished.push_back(std::move(invocation));

  TuiModel model;
  model.agents.emplace(kKey, std::move(agent));
  model.screen =
      screen::TraceInspector{kKey, kInvocation, false, TraceItem::whole_trace(), TraceItem::whole_trace(), 0};
  return model;
}

// Throws if the model shows another screen, so it is to be used only while the inspector is open.
screen::TraceInspector& view_of(TuiModel& model) { return std::get<screen::TraceInspector>(model.screen); }
InvocationMonitor& invocation_of(TuiModel& model) { return model.agents.at(kKey).finished.front(); }

// Three lines for title, route and tabs lie above the list, so its border is on row 3 and its
// first item on row 4.
constexpr int kListTop = 3;
// At 140 columns the list pane is 58 wide: its first cell 34, one cell of spacing, then the timing.
constexpr std::uint16_t kWide = 140;
// Of the 58 columns two are borders, which leaves 34 for the first cell, 1 for the gap and 21 for
// the timing.
constexpr std::size_t kFirstCell = 34;

// The column of the first `symbol` on row y, or -1.
int column_of(const Buffer& buffer, int y, char32_t symbol, int from = 0) {
  for (int x = from; x < buffer.area().width; ++x) {
    if (buffer.cell(x, y)->symbol == symbol) return x;
  }
  return -1;
}

// Row i of the list pane (0 = the first row inside its border) up to its right border, trailing
// blanks removed.
std::string list_row(const Buffer& buffer, int i) {
  std::string row = buffer.row_text(static_cast<std::uint16_t>(kListTop + 1 + i));
  // The search starts at byte 1 to get past the left border: that character is several bytes long,
  // and a match cannot begin in its middle. The cut also removes the detail pane to the right.
  row = row.substr(0, row.find("│", 1));
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// What list_row reads for a row of these two cells.
std::string expected_row(const std::string& first, const std::string& timing) {
  return "│" + first + std::string(kFirstCell - utf8_length(first), ' ') + " " + timing;
}

// The title takes the colour of the invocation's status, and the active tab gets the accent, bold
// type and brackets. The brackets stand where other tabs have blanks, so switching tabs does not
// move the names.
TEST(TuiTraceInspectorScreen, HeaderAndTabs) {
  TuiModel model = model_with_trace();
  view_of(model).tab = 1;
  const Buffer screen = draw(model, 120, 30);
  EXPECT_EQ(row_at(screen, 0), " TRACE " + short_invocation_label(kInvocation) + "  ✓ PASS  2.5s");
  EXPECT_EQ(screen.cell(1, 0)->style.fg, Color::Green);
  EXPECT_TRUE(screen.cell(1, 0)->style.bold);
  EXPECT_EQ(row_at(screen, 1), " Helper · chat · prov-a · llama-3");
  EXPECT_EQ(row_at(screen, 2), " Summary  [I/O]  Metadata   Scores   Events");
  // Column 10 is the opening bracket of the active tab, after one blank, seven letters and two
  // blanks.
  EXPECT_EQ(screen.cell(10, 2)->style.fg, Color::Cyan);
  EXPECT_TRUE(screen.cell(10, 2)->style.bold);
  EXPECT_FALSE(screen.cell(1, 2)->style.bold);
  EXPECT_FALSE(screen.cell(1, 2)->style.fg.has_value());

  // With colours off, bold and the brackets still mark the active tab.
  const Buffer plain = draw(model, 120, 30, true);
  EXPECT_FALSE(plain.cell(10, 2)->style.fg.has_value());
  EXPECT_TRUE(plain.cell(10, 2)->style.bold);
  EXPECT_FALSE(plain.cell(1, 0)->style.fg.has_value());
}

// The body has 26 of the 30 lines, after three for the header and one for the help. Stacked, 48 %
// is 12.48, so the list gets rows 3 to 14 and the detail pane the 14 rows from 15 to 28.
TEST(TuiTraceInspectorScreen, BodyStacksBelow82CellsAndSitsSideBySideFrom82) {
  TuiModel model = model_with_trace();
  // 26 body lines: stacked, the list takes 48 % of them over the whole width.
  Buffer screen = draw(model, 81, 30);
  EXPECT_EQ(screen.cell(0, kListTop)->symbol, U'┌');
  EXPECT_EQ(column_of(screen, kListTop, U'┐'), 80);
  EXPECT_EQ(screen.cell(0, kListTop + 11)->symbol, U'└');
  // The detail pane takes the rest of the body, the line left over by rounding included.
  EXPECT_EQ(screen.cell(0, kListTop + 12)->symbol, U'┌');
  EXPECT_EQ(screen.cell(0, 28)->symbol, U'└');
  EXPECT_EQ(screen.cell(80, 28)->symbol, U'┘');
  // Side by side, the list takes 42 % of the width and the whole body height.
  screen = draw(model, 82, 30);
  EXPECT_EQ(screen.cell(0, kListTop)->symbol, U'┌');
  // 42 % of 82 is 34.44, so the list has 34 columns, 0 to 33, and the detail pane starts at column
  // 34.
  EXPECT_EQ(column_of(screen, kListTop, U'┐'), 33);
  EXPECT_EQ(screen.cell(0, 28)->symbol, U'└');
  EXPECT_EQ(screen.cell(33, 28)->symbol, U'┘');
  EXPECT_EQ(screen.cell(34, kListTop)->symbol, U'┌');
  EXPECT_EQ(screen.cell(81, 28)->symbol, U'┘');
}

// Checks the whole list at once. Each level of depth adds two cells: Queue's glyph is at column 5
// inside the pane and Decode's at column 7.
TEST(TuiTraceInspectorScreen, TreeRowsShowDepthKindAndTimes) {
  TuiModel model = model_with_trace();
  const Buffer screen = draw(model, kWide, 30);
  EXPECT_EQ(row_at(screen, kListTop).rfind("┌ Tree ─", 0), 0u) << row_at(screen, kListTop);
  // The ● here marks the focus and is not a status: the row for the whole trace shows no status
  // glyph.
  EXPECT_EQ(list_row(screen, 0), expected_row("›● Generation", "2.5s"));
  EXPECT_EQ(list_row(screen, 1), expected_row("     ✓ Queue (span)", "120ms"));
  EXPECT_EQ(list_row(screen, 2), expected_row("       ✓ Decode (generation)", "1.2s"));
  EXPECT_EQ(list_row(screen, 3), expected_row("     ✓ App accepted (event)", "@ --"));
  EXPECT_EQ(list_row(screen, 4), expected_row("     ✕ Frame (event)", "@ 900ms"));
  // Parents that point at each other: the walk goes once round the cycle and ends.
  EXPECT_EQ(list_row(screen, 5), expected_row("         ● Loop A (span)", "0ms"));
  EXPECT_EQ(list_row(screen, 6), expected_row("         ● Loop B (span)", "0ms"));
  // A bare border shows that the list ends after the six observations and the whole trace.
  EXPECT_EQ(list_row(screen, 7), "│");

  EXPECT_TRUE(screen.cell(5, kListTop + 1)->style.bold);  // the whole trace is selected and focused
  EXPECT_EQ(screen.cell(5, kListTop + 1)->style.fg, Color::Green);
  EXPECT_EQ(screen.cell(1, kListTop + 1)->style.fg, Color::Cyan);  // the marker
  EXPECT_FALSE(screen.cell(8, kListTop + 2)->style.bold);
  EXPECT_EQ(screen.cell(8, kListTop + 2)->style.fg, Color::Green);
  // The remaining colours follow the status: red for the failed event and the accent for the span
  // that is still active.
  EXPECT_EQ(screen.cell(8, kListTop + 5)->style.fg, Color::Red);
  EXPECT_EQ(screen.cell(8, kListTop + 6)->style.fg, Color::Cyan);

  const Buffer plain = draw(model, kWide, 30, true);
  // Goes across the entire width of the failed row, borders included, so a colour left on a single
  // cell is found.
  for (int x = 0; x < 58; ++x) EXPECT_FALSE(plain.cell(x, kListTop + 5)->style.fg.has_value()) << x;
  EXPECT_TRUE(plain.cell(5, kListTop + 1)->style.bold);
}

// Each case removes the value that won in the case before, which shows the order of fallback down
// to the dashes.
TEST(TuiTraceInspectorScreen, EventTimeIsRequestElapsedThenEndThenStart) {
  const struct {
    std::optional<int> request_elapsed, end_offset, start_offset;
    const char* text;
  } cases[] = {{40, 900, 700, "@ 40ms"}, {{}, 900, 700, "@ 900ms"}, {{}, {}, 700, "@ 700ms"}, {{}, {}, {}, "@ --"}};
  for (const auto& c : cases) {
    TuiModel model = model_with_trace();
    // A reference into the model, so the times set below reach the draw. Index 3 is the Frame
    // event, which is list row 4 because the whole trace comes first.
    TraceObservation& frame = invocation_of(model).observations[3];
    // Keeps a missing value missing; turning it into zero would give "@ 0ms" and hide the
    // fallback.
    const auto of = [](std::optional<int> ms) {
      return ms ? std::optional(MonitorDuration::from_millis(*ms)) : std::nullopt;
    };
    frame.request_elapsed = of(c.request_elapsed);
    frame.end_offset = of(c.end_offset);
    frame.start_offset = of(c.start_offset);
    EXPECT_EQ(list_row(draw(model, kWide, 30), 4), expected_row("     ✕ Frame (event)", c.text));
  }
}

// Selection and focus are on different rows here, which separates their marks: › in the first cell
// for the selected item and ● in the second for the focused one. Both rows are bold.
TEST(TuiTraceInspectorScreen, SelectionAndFocusMarkTheirRows) {
  TuiModel model = model_with_trace();
  view_of(model).selected_item = TraceItem::of(observation_id(2));
  view_of(model).focused_item = TraceItem::of(observation_id(1));
  const Buffer screen = draw(model, kWide, 30);
  // With neither mark the whole trace keeps its indentation and is no longer bold.
  EXPECT_EQ(list_row(screen, 0), expected_row("   Generation", "2.5s"));
  EXPECT_FALSE(screen.cell(5, kListTop + 1)->style.bold);
  EXPECT_EQ(list_row(screen, 1), expected_row(" ●   ✓ Queue (span)", "120ms"));
  EXPECT_TRUE(screen.cell(8, kListTop + 2)->style.bold);
  EXPECT_EQ(list_row(screen, 2), expected_row("›      ✓ Decode (generation)", "1.2s"));
  EXPECT_TRUE(screen.cell(8, kListTop + 3)->style.bold);
  EXPECT_FALSE(screen.cell(8, kListTop + 4)->style.bold);
}

// The rows and their order are the same as in the tree; the timing cell gains the glyph in front,
// also before an event's @ and before a missing time.
TEST(TuiTraceInspectorScreen, TimelinePrefixesTimingsWithTheStatusGlyph) {
  TuiModel model = model_with_trace();
  view_of(model).timeline = true;
  const Buffer screen = draw(model, kWide, 30);
  EXPECT_EQ(row_at(screen, kListTop).rfind("┌ Timeline ─", 0), 0u) << row_at(screen, kListTop);
  EXPECT_EQ(list_row(screen, 1), expected_row("     ✓ Queue (span)", "✓ 120ms"));
  EXPECT_EQ(list_row(screen, 3), expected_row("     ✓ App accepted (event)", "✓ @ --"));
  EXPECT_EQ(list_row(screen, 4), expected_row("     ✕ Frame (event)", "✕ @ 900ms"));
  EXPECT_EQ(list_row(screen, 5), expected_row("         ● Loop A (span)", "● 0ms"));
}

// The query is trimmed and compared without regard to case, so " QUEUE " finds Queue. "oo" finds
// the two loops, and "llama" finds the whole trace through its model name. A query of blanks
// counts as no search, and the title then shows no count.
TEST(TuiTraceInspectorScreen, SearchTitlesCountTheVisibleItems) {
  const struct {
    const char* search;
    bool timeline;
    const char* title;
  } cases[] = {
      {"zzz", false, "┌ Tree · no matches ─"},  {"zzz", true, "┌ Timeline · no matches ─"},
      {" QUEUE ", false, "┌ Tree · 1 match ─"}, {"oo", false, "┌ Tree · 2 matches ─"},
      {"llama", false, "┌ Tree · 1 match ─"},   {"  ", false, "┌ Tree ─"},
  };
  for (const auto& c : cases) {
    TuiModel model = model_with_trace();
    model.search_text = c.search;
    view_of(model).timeline = c.timeline;
    const Buffer screen = draw(model, kWide, 30);
    EXPECT_EQ(row_at(screen, kListTop).rfind(c.title, 0), 0u) << c.search << ": " << row_at(screen, kListTop);
  }

  // With no match the list holds a hint in place of items, and not even the row for the whole
  // trace remains.
  TuiModel none = model_with_trace();
  none.search_text = "zzz";
  Buffer screen = draw(none, kWide, 30);
  EXPECT_EQ(list_row(screen, 0), expected_row("No matching observations", "Refine / search"));
  EXPECT_EQ(list_row(screen, 1), "│");

  // A match is listed without its parent but keeps its indentation. The star takes two extra
  // cells, which moves the glyph from column 5 to column 7.
  TuiModel one = model_with_trace();
  one.search_text = "queue";
  screen = draw(one, kWide, 30);
  EXPECT_EQ(list_row(screen, 0), expected_row("   *   ✓ Queue (span)", "120ms"));
  EXPECT_EQ(list_row(screen, 1), "│");

  // The provider belongs to the invocation, so the match is the whole trace, and its observations
  // are not listed along with it.
  TuiModel whole = model_with_trace();
  whole.search_text = "prov-a";
  screen = draw(whole, kWide, 30);
  EXPECT_EQ(list_row(screen, 0), expected_row("›● * Generation", "2.5s"));
  EXPECT_EQ(list_row(screen, 1), "│");
}

// The whole trace is item 0, so Step 25 has index 25; as the last of 24 visible rows it puts the
// first at index 2, which is Step 02.
TEST(TuiTraceInspectorScreen, TheListScrollsToTheSelectedItem) {
  TuiModel model = model_with_trace();
  // A reference, so clearing and refilling it changes the model that is drawn.
  auto& observations = invocation_of(model).observations;
  observations.clear();
  for (std::uint32_t n = 1; n <= 30; ++n) {
    observations.push_back(observation(n, fmt::format("Step {:02}", n), kind::kSpan, obs::kPassed, kInvocation));
  }
  view_of(model).selected_item = TraceItem::of(observation_id(25));
  // 24 visible rows of 31 items; Step 25 is the 26th item, so the list starts at the 3rd (Step 02).
  Buffer screen = draw(model, kWide, 30);
  EXPECT_EQ(list_row(screen, 0), expected_row("     ✓ Step 02 (span)", "0ms"));
  EXPECT_EQ(list_row(screen, 23), expected_row("›    ✓ Step 25 (span)", "0ms"));

  // Going back to the first item has to scroll the list up again.
  view_of(model).selected_item = TraceItem::whole_trace();
  screen = draw(model, kWide, 30);
  EXPECT_EQ(list_row(screen, 0), expected_row("›● Generation", "2.5s"));
}

// Below 70 columns a shorter help text leaves out several keys but keeps the way back. A status
// replaces the keys except for "← Back".
TEST(TuiTraceInspectorScreen, HelpLineFollowsWidthSearchAndStatus) {
  TuiModel model = model_with_trace();
  EXPECT_EQ(row_at(draw(model, 69, 30), 29), "↑↓ Preview  Wheel/JK Scroll  Tab Detail  ← Back");
  EXPECT_EQ(row_at(draw(model, 120, 30), 29),
            "↑↓ Preview  Wheel/JK Scroll  Tab Detail  T Tree/Timeline  / Search  E Editor  B Dashboard  ← Back");
  // The last column is past the end of the text, so this shows that the reversed style covers the
  // whole row.
  EXPECT_TRUE(draw(model, 120, 30).cell(119, 29)->style.reversed);
  model.status_line = "Inspecting the complete Trace";
  EXPECT_EQ(row_at(draw(model, 120, 30), 29), "← Back · Inspecting the complete Trace");
  // The status is cleared first, so the search prompt is checked without one competing for the
  // line.
  model.status_line.reset();
  model.search_editing = true;
  EXPECT_EQ(row_at(draw(model, 120, 30), 29), "Search Trace: type · Enter Keep · Esc Cancel");
}

// A trace can be missing in two ways: the agent is there but has no invocation with this id, or
// the agent's key itself is unknown. Both must end in the same message.
TEST(TuiTraceInspectorScreen, AVanishedTraceSaysSoAndOverlaysStillDraw) {
  for (const std::string& key : {kKey, cli::composite_key("gone", "chat")}) {
    TuiModel model = model_with_trace();
    view_of(model).agent_key = key;
    view_of(model).invocation_id = numbered_id(77);
    // The panel has no QR here, and its title must still be drawn over the screen.
    model.pairing_panel = PairingPanel{"http://127.0.0.1:8787", std::nullopt, "soon", {}};
    const Buffer screen = draw(model, 120, 30);
    EXPECT_EQ(row_at(screen, 0), "Trace is no longer available");
    EXPECT_TRUE(contains(screen, "Pair device"));
    // No header may remain for an id that could not be found.
    EXPECT_FALSE(contains(screen, "TRACE inv_"));
  }
}

}  // namespace tui_trace_inspector_screen_test
}  // namespace wexo::tui::view
