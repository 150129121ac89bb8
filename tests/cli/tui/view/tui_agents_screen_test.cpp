// The terminal UI's frame on the headless backend: the size check, the agents screen's header,
// table, empty-list lines, selection, colours and help line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tui/toolkit/headless_backend.hpp"
#include "cli/tui/view/render.hpp"

namespace wexo::tui::view {
namespace tui_agents_screen_test {

using toolkit::Buffer;
using toolkit::Color;
namespace status = cli::invocation_status;

SteadyInstant at(int ms) { return SteadyInstant{} + std::chrono::milliseconds(ms); }
// Each frame is drawn at this fixed instant, so elapsed times such as 1.3s come out the same on
// any machine.
const SteadyInstant kNow = at(100'000);

// Writes n into the last four bytes, highest byte first: 258 gives 00 00 01 02. The rest is fixed,
// so ids differ at their end but share their first digits.
Uuid id_of(std::uint32_t n) {
  Uuid::Octets bytes{};
  bytes[0] = 0xab;
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return Uuid(bytes);
}

// An agent with `running` running invocations, or one finished one of `finished_status`; with
// neither it never ran (listed because its agent id changed).
AgentMonitor make_agent(const std::string& name, int running, std::optional<std::uint8_t> finished_status = {}) {
  // The counter is shared by all calls in the process, so ids are unique across agents, but their
  // numbers depend on which tests ran before. A test that needs an id has to read it from the
  // agent.
  static std::uint32_t next_id = 1;
  AgentMonitor agent;
  // The capability part of the key is empty, so tests must select an agent with
  // composite_key(name, "").
  agent.key = cli::composite_key(name, "");
  agent.agent_id = name;
  agent.initial_agent_id = running == 0 && !finished_status ? "" : name;
  agent.agent_name = name;
  agent.provider_key = "prov";
  // The agent's own capability and model differ from those of its running requests, chat and
  // run-model, so a row shows which of the two it was built from.
  agent.capability = "embedding";
  agent.model = "m-" + name;
  for (int i = 0; i < running; ++i) {
    InvocationMonitor invocation;
    invocation.invocation_id = id_of(next_id++);
    // Each further request starts 1 ms earlier, which keeps the first one the newest while all of
    // them still read 1.3s.
    invocation.seen_at = kNow - std::chrono::milliseconds(1300 + i);
    invocation.capability = "chat";
    invocation.model = "run-model";
    agent.running.emplace(invocation.invocation_id, invocation);
  }
  if (finished_status) {
    InvocationMonitor invocation;
    invocation.invocation_id = id_of(next_id++);
    invocation.status = *finished_status;
    invocation.duration = cli::MonitorDuration::from_millis(2500);
    agent.finished.push_back(invocation);
  }
  return agent;
}

// The key is copied before the agent is moved into the map, as the two arguments would otherwise
// depend on the same object.
void add(TuiModel& model, AgentMonitor agent) {
  const std::string key = agent.key;
  model.agents.emplace(key, std::move(agent));
}

// The model is not const because drawing writes the scroll position back to it. A second draw of
// the same model starts from what the first one left.
Buffer draw(TuiModel& model, std::uint16_t width, std::uint16_t height, bool no_color = false) {
  toolkit::HeadlessBackend backend({width, height});
  // The terminal works on the backend, so the backend is declared first and outlives it.
  toolkit::Terminal terminal(backend);
  EXPECT_TRUE(terminal.draw([&](toolkit::Frame& frame) { render(frame, model, kNow, no_color); }));
  return backend.screen();
}

// Strips blanks at both ends and keeps those inside: "  a b " has its first letter at 2 and its
// last at 4, so three characters remain. A blank row gives an empty string.
std::string trimmed(const std::string& row) {
  const auto first = row.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return row.substr(first, row.find_last_not_of(' ') - first + 1);
}

// Every non-blank row, trimmed, joined by single spaces.
std::string joined_text(const Buffer& buffer) {
  // Joining the rows lets a message be compared as one sentence, wherever the width made it wrap.
  std::string out;
  for (std::uint16_t y = 0; y < buffer.area().height; ++y) {
    const std::string row = trimmed(buffer.row_text(y));
    if (row.empty()) continue;
    out += (out.empty() ? "" : " ") + row;
  }
  return out;
}

// Searches from the top and returns the first match, or -1 when there is none. Text that also
// occurs in the header lines would be found there first.
int row_of(const Buffer& buffer, const std::string& needle) {
  for (std::uint16_t y = 0; y < buffer.area().height; ++y) {
    if (buffer.row_text(y).find(needle) != std::string::npos) return y;
  }
  return -1;
}

// Rows 0 to 3 hold the labels, the host or device line, the counts and the filter line.
constexpr std::uint16_t kTableHeaderRow = 4;

TEST(TuiAgentsScreen, BelowTheMinimumSizeOnlyTheSizeMessageShows) {
  // Each size is one short in one direction only, 41 of 42 columns or 10 of 11 rows, so either
  // limit must be enough by itself. The quit question and the pairing panel are switched on to
  // show that they stay hidden as well.
  for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{41, 40}, {120, 10}}) {
    TuiModel model;
    model.confirm_quit = true;
    model.pairing_panel = PairingPanel{"http://server", std::string("██\n"), "soon", {}};
    EXPECT_EQ(joined_text(draw(model, width, height)),
              "Wexo TUI needs at least 42 × 11. Resize the terminal or use headless output.")
        << width << "x" << height;
  }
  TuiModel model;
  // Exactly the minimum size already gives the normal screen.
  EXPECT_EQ(draw(model, 42, 11).row_text(0).rfind(" project pending / dashboard", 0), 0u);
}

TEST(TuiAgentsScreen, TableColumnsAndHostLineFollowTheWidth) {
  // The widths lie on both sides of each limit: CAP and MODEL appear at 76, TTFT and RATE at 112.
  // The host line changes from its short to its long form at 76 too.
  const struct {
    std::uint16_t width;
    std::vector<const char*> present;
    std::vector<const char*> absent;
    const char* host_line_start;
  } cases[] = {
      {75,
       {"#", "AGENT", "REQUEST / TIME", "RESULT"},
       {"CAP", "MODEL", "TTFT", "RATE"},
       " HOST X86_64 · CPU -- · RSS -- · WEXO MODELS 0"},
      {76,
       {"#", "AGENT", "CAP", "MODEL", "REQUEST / TIME", "RESULT"},
       {"TTFT", "RATE"},
       " TUI HOST X86_64 · BACKEND none configured · TUI PROCESS CPU -- · RSS -- / -"},  // cut at 76
      {111, {"#", "AGENT", "CAP", "MODEL", "REQUEST / TIME", "RESULT"}, {"TTFT", "RATE"}, " TUI HOST X86_64"},
      {112, {"#", "AGENT", "CAP", "MODEL", "REQUEST / TIME", "TTFT", "RATE", "RESULT"}, {}, " TUI HOST X86_64"},
  };
  for (const auto& c : cases) {
    TuiModel model;
    add(model, make_agent("alpha", 1));
    const Buffer screen = draw(model, c.width, 20);
    const std::string header = screen.row_text(kTableHeaderRow);
    for (const char* title : c.present) EXPECT_NE(header.find(title), std::string::npos) << c.width << " " << title;
    for (const char* title : c.absent) EXPECT_EQ(header.find(title), std::string::npos) << c.width << " " << title;
    std::size_t words = 0;
    // A word starts at a non-blank that is the first character or follows a blank. Counting words
    // catches a column that neither list names: at width 75 the four titles make 4 + 2 = 6 words.
    for (std::size_t i = 0; i < header.size(); ++i) words += header[i] != ' ' && (i == 0 || header[i - 1] == ' ');
    EXPECT_EQ(words, c.present.size() + 2) << c.width;  // "REQUEST / TIME" is three words
    EXPECT_EQ(screen.row_text(1).rfind(c.host_line_start, 0), 0u) << c.width << ": " << screen.row_text(1);
  }
}

TEST(TuiAgentsScreen, HeaderLabelsCountsFilterAndDeviceLine) {
  TuiModel model;
  model.project_label = "proj";
  model.dashboard_label = "dash";
  model.deployment_label = "dep";
  // The percentage is shown rounded to a whole number, 13 here.
  model.process_cpu_percent = 12.6;
  // A shift by 20 bits makes this 512 MiB; the total next to it reads "--" because nothing sets
  // it.
  model.process_rss_bytes = 512ull << 20;
  model.provider_labels = {"llama", "whisper"};
  model.resident_model_count = 2;
  model.search_text = "al";
  model.filter = AgentFilter::All;
  add(model, make_agent("alpha", 1));
  // The counts line covers both agents even though the search text "al" is not in this one's name.
  add(model, make_agent("beta", 0, status::kFailed));
  Buffer screen = draw(model, 120, 20);
  EXPECT_EQ(trimmed(screen.row_text(0)), "proj / dash / dep");
  EXPECT_EQ(
      trimmed(screen.row_text(1)),
      "TUI HOST X86_64 · BACKEND llama + whisper · TUI PROCESS CPU 13% · RSS 512 MiB / -- · WEXO RESIDENT MODELS 2");
  EXPECT_EQ(trimmed(screen.row_text(2)), "2 AGENTS   RUNNING 1   PASS 0   FAILED 1   TIMEOUT 0   UNKNOWN 0");
  // The 38 blanks fix where the Sort label begins: the text before them is 24 characters long, so
  // it starts 62 characters in.
  EXPECT_EQ(trimmed(screen.row_text(3)), "Filter: ALL   Search: al" + std::string(38, ' ') + "Sort: RECENT");

  model.selected_agent = cli::composite_key("alpha", "");
  // Once the selected agent has metrics of its own, row 1 describes that device instead of the
  // host. The first value is 3 x 2^30 bytes, shown as 3.0 GiB, and the missing second one reads
  // "--".
  model.agents.at(*model.selected_agent).host_metrics = cli::AgentHostMetrics{3ull << 30, std::nullopt};
  screen = draw(model, 120, 20);
  EXPECT_EQ(trimmed(screen.row_text(1)),
            "DEVICE alpha · BACKEND prov · MODEL m-alpha · RUNTIME PROCESS RSS 3.0 GiB / --");
  // At 75 columns the device line shrinks to the name and the memory in use.
  screen = draw(model, 75, 20);
  EXPECT_EQ(trimmed(screen.row_text(1)), "DEVICE alpha · RSS 3.0 GiB");
}

TEST(TuiAgentsScreen, EmptyListLinesDependOnFilterSearchAndKnownAgents) {
  // One blank line separates the column titles from the message.
  const int message_row = kTableHeaderRow + 2;
  TuiModel live;
  EXPECT_EQ(trimmed(draw(live, 100, 20).row_text(message_row)), "Waiting for live Agent activity…");
  EXPECT_NE(draw(live, 100, 20).row_text(kTableHeaderRow).find("AGENT"), std::string::npos);

  TuiModel all;
  all.filter = AgentFilter::All;
  EXPECT_EQ(trimmed(draw(all, 100, 20).row_text(message_row)), "Waiting for configured Agents and real invocations…");

  // The same model now knows an agent that the search hides, so the text changes from waiting to
  // no match.
  add(all, make_agent("alpha", 1));
  all.search_text = "zzz";
  EXPECT_EQ(trimmed(draw(all, 100, 20).row_text(message_row)), "No Agents match the current filter/search.");

  TuiModel searched;
  add(searched, make_agent("alpha", 1));
  searched.search_text = "zzz";
  EXPECT_EQ(trimmed(draw(searched, 100, 20).row_text(message_row)), "No Agents match the current filter/search.");
}

TEST(TuiAgentsScreen, RowsShowRunningCountsAndAgentsThatNeverRan) {
  TuiModel model;
  model.filter = AgentFilter::All;
  // Sorting by name fixes the row order; it would otherwise not follow from the names.
  model.sort = AgentSort::Agent;
  add(model, make_agent("alpha", 3));
  add(model, make_agent("beta", 1));
  add(model, make_agent("gamma", 0));
  const Buffer screen = draw(model, 100, 20);
  const int alpha = row_of(screen, "alpha");
  const int beta = row_of(screen, "beta");
  const int gamma = row_of(screen, "gamma");
  ASSERT_EQ(alpha, kTableHeaderRow + 1);
  EXPECT_NE(screen.row_text(alpha).find("alpha ×3 "), std::string::npos);
  EXPECT_NE(screen.row_text(beta).find("beta "), std::string::npos);
  // The multiplier appears from two running requests on, so a single one leaves the name bare.
  EXPECT_EQ(screen.row_text(beta).find("×"), std::string::npos);
  // The running ones: chat capability, the invocation's model, 1.3 s in the Connect stage within 17 cells.
  EXPECT_NE(screen.row_text(beta).find("chat"), std::string::npos);
  EXPECT_NE(screen.row_text(beta).find("run-model"), std::string::npos);
  EXPECT_NE(screen.row_text(beta).find("●━━ 1.3s CONNECT"), std::string::npos);
  EXPECT_NE(screen.row_text(beta).find("● RUNNING"), std::string::npos);
  EXPECT_EQ(screen.cell(10, beta)->style.fg, Color::Cyan);

  const std::string never = screen.row_text(gamma);
  // With no request to take them from, the row falls back to the agent's own capability and model.
  EXPECT_NE(never.find("embed"), std::string::npos);
  EXPECT_NE(never.find("m-gamma"), std::string::npos);
  EXPECT_NE(never.find("— NOT RUN YET"), std::string::npos);
  // The dash is three bytes long in UTF-8, so the last three bytes of the row are one character.
  EXPECT_EQ(trimmed(never).substr(trimmed(never).size() - 3), "—");
  for (std::uint16_t x = 0; x < 100; ++x) EXPECT_EQ(screen.cell(x, gamma)->style.fg, Color::DarkGray) << x;
}

TEST(TuiAgentsScreen, RowNumbersCountTheWholeListWhateverTheScroll) {
  TuiModel model;
  model.filter = AgentFilter::All;
  model.sort = AgentSort::Agent;
  // The numbers are padded to two digits so that sorting by name gives the numeric order; without
  // it agent10 would come before agent2.
  for (int i = 1; i <= 12; ++i) add(model, make_agent(fmt::format("agent{:02}", i), 1));
  model.selected_agent = cli::composite_key("agent12", "");
  Buffer screen = draw(model, 100, 15);  // a table of 7 lines: header and 6 rows
  // Six rows are visible, so showing the twelfth agent as the last of them needs an offset of 12 -
  // 6 = 6, which the draw stores in the model.
  EXPECT_EQ(model.agent_scroll, 6u);
  EXPECT_EQ(screen.row_text(kTableHeaderRow + 1).substr(0, 13), " 07  agent07 ");
  EXPECT_EQ(screen.row_text(kTableHeaderRow + 4).substr(0, 13), " 10  agent10 ");
  // The marker is longer than one byte, so this row is compared by its beginning and not by a
  // fixed number of bytes.
  EXPECT_EQ(screen.row_text(kTableHeaderRow + 6).rfind("›12  agent12 ", 0), 0u);

  // The offset of 6 from the last draw is still in the model, so the first agent lies above the
  // window and the list has to scroll back.
  model.selected_agent = cli::composite_key("agent01", "");
  screen = draw(model, 100, 15);
  EXPECT_EQ(model.agent_scroll, 0u);
  EXPECT_EQ(screen.row_text(kTableHeaderRow + 1).rfind("›01  agent01 ", 0), 0u);
  EXPECT_EQ(screen.row_text(kTableHeaderRow + 2).rfind(" 02  agent02 ", 0), 0u);
}

TEST(TuiAgentsScreen, NoColorKeepsBoldAndTheMarker) {
  TuiModel model;
  model.filter = AgentFilter::All;
  model.sort = AgentSort::Agent;
  add(model, make_agent("alpha", 0, status::kFailed));
  add(model, make_agent("beta", 0, status::kPass));
  model.selected_agent = cli::composite_key("alpha", "");
  // Both passes expect the same text and bold type, so the selection stays visible without any
  // colour.
  for (const bool no_color : {false, true}) {
    const Buffer screen = draw(model, 100, 20, no_color);
    const int selected = kTableHeaderRow + 1;
    EXPECT_EQ(screen.row_text(selected).rfind("›01  alpha", 0), 0u);
    EXPECT_TRUE(screen.cell(1, selected)->style.bold);
    EXPECT_TRUE(screen.cell(20, selected)->style.bold);
    EXPECT_FALSE(screen.cell(20, selected + 1)->style.bold);
    EXPECT_EQ(screen.cell(0, selected)->style.fg, no_color ? std::nullopt : std::optional(Color::Cyan));
    EXPECT_TRUE(screen.cell(0, selected)->style.bold);
    EXPECT_EQ(screen.cell(20, selected)->style.fg, no_color ? std::nullopt : std::optional(Color::Red));
    EXPECT_EQ(screen.cell(20, selected + 1)->style.fg, no_color ? std::nullopt : std::optional(Color::Green));
    // Looks at all 100 x 20 cells, headers and help line included. The coloured pass must find at
    // least one colour, which shows that the check can fail.
    bool any_color = false;
    for (std::uint16_t y = 0; y < 20; ++y) {
      for (std::uint16_t x = 0; x < 100; ++x) any_color |= screen.cell(x, y)->style.fg.has_value();
    }
    EXPECT_EQ(any_color, !no_color);
  }
}

TEST(TuiAgentsScreen, SelectedAgentStripAndHelpLine) {
  TuiModel model;
  model.filter = AgentFilter::All;
  AgentMonitor agent = make_agent("alpha", 1);
  InvocationMonitor& invocation = agent.running.begin()->second;
  // Stage 0 gets two observations, first status 1 and then status 2, and the strip must show
  // Connect as ✕ and not as passed.
  for (const auto& [stage, state] : {std::pair<std::uint8_t, std::uint8_t>{0, 1}, {6, 0}, {0, 2}}) {
    cli::TraceObservation observation;
    observation.stage = stage;
    observation.status = state;
    invocation.observations.push_back(observation);
  }
  // The label is built before the agent is moved into the model, because the reference to its
  // request should not be used after that. Ten digits cover just the fixed start of an id from
  // id_of(), which gives inv_ab00000000.
  const std::string label = "SELECTED alpha · inv_" + invocation.invocation_id.to_simple_string().substr(0, 10);
  add(model, std::move(agent));
  model.selected_agent = cli::composite_key("alpha", "");
  Buffer screen = draw(model, 200, 20);
  // The last four rows are the rule, the label, the stage strip and the help line.
  const int block_top = 20 - 4;
  EXPECT_EQ(screen.cell(0, block_top)->symbol, U'─');
  EXPECT_EQ(trimmed(screen.row_text(block_top + 1)), label);
  const std::string strip = screen.row_text(block_top + 2);
  EXPECT_EQ(strip.rfind("Connect ✕  Queue ?  Load ?  Tokenize ?  Prefill ?  First token ?  Decode ●  Validate ?", 0),
            0u)
      << strip;
  EXPECT_EQ(screen.cell(0, block_top + 2)->style.fg, Color::Red);
  EXPECT_EQ(screen.cell(11, block_top + 2)->style.fg, Color::DarkGray);

  EXPECT_EQ(trimmed(screen.row_text(19)), kAgentsHelp);
  // The reversed style runs to the last column and does not stop where the text ends.
  EXPECT_TRUE(screen.cell(199, 19)->style.reversed);
  model.search_editing = true;
  EXPECT_EQ(trimmed(draw(model, 200, 20).row_text(19)), "Search: type · Enter Keep · Esc Cancel");
  // Search editing is still on here, so a status message goes before the search hint, which in
  // turn goes before the normal help.
  model.status_line = "Dashboard opened";
  EXPECT_EQ(trimmed(draw(model, 200, 20).row_text(19)), "Dashboard opened");

  // Without a selection the block keeps its place and shows placeholder lines, so the layout above
  // does not move.
  model.selected_agent.reset();
  screen = draw(model, 200, 20);
  EXPECT_EQ(screen.row_text(block_top + 1).rfind(" SELECTED —", 0), 0u);
  EXPECT_EQ(screen.row_text(block_top + 2).rfind(" No real Agent selected", 0), 0u);
}

}  // namespace tui_agents_screen_test
}  // namespace wexo::tui::view
