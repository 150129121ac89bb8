// The agent detail screen on the headless backend: its header, the capability table, the live
// requests with their scrolling, the selected request and an agent that is gone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tui/view/display_text.hpp"
#include "tests/cli/tui/view/tui_screen_support.hpp"

namespace wexo::tui::view {
namespace tui_agent_detail_screen_test {

using namespace testing;
using toolkit::Buffer;
using toolkit::Color;
namespace status = cli::invocation_status;

// The same key has to be the map key, the agent's own key field and the target of the detail
// screen, or the screen would not find the agent.
const std::string kKey = cli::composite_key("agent-1", "chat");

// Makes one request whose number sets both its id and its place in the list. State decides how its
// time is shown: a running one counts from seen_at and reads 1.3s, any other has a fixed duration
// and reads 2.5s.
InvocationMonitor invocation_of(std::uint32_t n, const std::string& capability, std::uint8_t state) {
  InvocationMonitor invocation;
  invocation.invocation_id = numbered_id(n);
  invocation.capability = capability;
  invocation.model = "llama-3";
  invocation.status = state;
  invocation.started_at_ms = 1'000'000 - n;  // lower numbers are newer and listed first
  invocation.seen_at = kFrameNow - std::chrono::milliseconds(1300);
  if (state != status::kRunning) invocation.duration = cli::MonitorDuration::from_millis(2500);
  return invocation;
}

// The id is copied out first, so the map key does not depend on an object that is being moved
// from.
void add_running(AgentMonitor& agent, InvocationMonitor invocation) {
  const Uuid id = invocation.invocation_id;
  agent.running.emplace(id, std::move(invocation));
}

// Builds a model with one agent and its detail screen open. The agent has no requests yet; tests
// add them through agent_of().
TuiModel model_with(std::vector<std::string> capabilities) {
  TuiModel model;
  AgentMonitor agent;
  agent.key = kKey;
  agent.agent_id = "agent-1";
  agent.initial_agent_id = "agent-1";
  agent.agent_name = "Helper";
  agent.capability = "chat";
  agent.capabilities = std::move(capabilities);
  model.agents.emplace(kKey, std::move(agent));
  model.screen = screen::AgentDetail{kKey};
  return model;
}

// Returns a reference into the model, so changes show in the next draw. at() throws on a missing
// key, where operator[] would quietly insert an empty agent.
AgentMonitor& agent_of(TuiModel& model) { return model.agents.at(kKey); }

// Rows 0 and 1 hold the agent's name and the counts, so the capability table starts at row 2.
constexpr int kCapabilityHeader = 2;

TEST(TuiAgentDetailScreen, HeaderCountsCapabilitiesAndActiveRequests) {
  // The noun follows the count, with 0 taking the plural, while "active requests" keeps its plural
  // even for 1.
  const struct {
    std::vector<std::string> capabilities;
    const char* line;
  } cases[] = {
      {{"chat"}, " Agent agent-1 · 1 capability · 1 active requests"},
      {{}, " Agent agent-1 · 0 capabilities · 1 active requests"},
      {{"chat", "embedding"}, " Agent agent-1 · 2 capabilities · 1 active requests"},
  };
  for (const auto& c : cases) {
    TuiModel model = model_with(c.capabilities);
    add_running(agent_of(model), invocation_of(1, "chat", status::kRunning));
    const Buffer screen = draw(model, 100, 24);
    EXPECT_EQ(row_at(screen, 0), " Helper");
    // Column 0 of the header is blank, so the styled name starts at column 1.
    EXPECT_EQ(screen.cell(1, 0)->style.fg, Color::Cyan);
    EXPECT_TRUE(screen.cell(1, 0)->style.bold);
    EXPECT_EQ(row_at(screen, 1), c.line);
  }
}

// The nine lines are the 2 of the header, the LIVE REQUESTS title, 2 for the request table, 3 for
// the selected request and the help line. At height 30 that leaves 30 - 9 = 21 for the capability
// table, and the other 20 capabilities are cut.
TEST(TuiAgentDetailScreen, ManyCapabilitiesLeaveNineLinesForTheRest) {
  std::vector<std::string> capabilities;
  for (int i = 0; i < 40; ++i) capabilities.push_back(fmt::format("cap{:02}", i));
  TuiModel model = model_with(capabilities);
  const Buffer screen = draw(model, 100, 30);
  // 21 lines: the header row and 20 capabilities; the live requests follow at once.
  EXPECT_EQ(row_at(screen, kCapabilityHeader).rfind("CAPABILITY", 0), 0u);
  // rfind with position 0 can match only at the start of the row, so comparing it with 0 is a
  // "starts with" check.
  EXPECT_EQ(row_at(screen, kCapabilityHeader + 1).rfind("cap00", 0), 0u);
  EXPECT_EQ(row_at(screen, kCapabilityHeader + 20).rfind("cap19", 0), 0u);
  EXPECT_FALSE(contains(screen, "cap20"));
  EXPECT_EQ(row_at(screen, kCapabilityHeader + 21), " LIVE REQUESTS");
  EXPECT_EQ(row_at(screen, 29), kAgentDetailHelp);
}

TEST(TuiAgentDetailScreen, CapabilityRowsShowLatestActivityOrWaiting) {
  TuiModel model = model_with({"chat", "embedding", "transcription"});
  add_running(agent_of(model), invocation_of(1, "chat", status::kRunning));
  add_running(agent_of(model), invocation_of(2, "chat", status::kRunning));
  // A finished request gives its capability a latest result but does not count as active, so
  // embedding shows 0 next to FAILED.
  agent_of(model).finished.push_back(invocation_of(3, "embedding", status::kFailed));
  const Buffer screen = draw(model, 100, 24);

  const std::string chat = row_at(screen, kCapabilityHeader + 1);
  // substr counts bytes, which equal cells here because these columns are plain ASCII: 14 for the
  // name and 7 for the count.
  EXPECT_EQ(chat.substr(0, 21), "chat          2      ");
  EXPECT_NE(chat.find("● RUNNING"), std::string::npos) << chat;
  EXPECT_EQ(screen.cell(0, kCapabilityHeader + 1)->style.fg, Color::Cyan);

  const std::string embed = row_at(screen, kCapabilityHeader + 2);
  // The table prints short labels: embedding becomes embed and transcription becomes stt.
  EXPECT_EQ(embed.substr(0, 21), "embed         0      ");
  EXPECT_NE(embed.find("2.5s CONNECT"), std::string::npos) << embed;
  EXPECT_NE(embed.find("✕ FAILED"), std::string::npos) << embed;
  EXPECT_EQ(screen.cell(0, kCapabilityHeader + 2)->style.fg, Color::Red);

  const int waiting = kCapabilityHeader + 3;
  const std::string stt = row_at(screen, waiting);
  EXPECT_EQ(stt.substr(0, 21), "stt           0      ");
  EXPECT_NE(stt.find("— waiting"), std::string::npos) << stt;
  EXPECT_NE(stt.find("— WAITING"), std::string::npos) << stt;
  // The colour has to cover the blanks between the columns too, so all 100 cells are checked.
  for (std::uint16_t x = 0; x < 100; ++x) EXPECT_EQ(screen.cell(x, waiting)->style.fg, Color::DarkGray) << x;
  EXPECT_FALSE(screen.cell(0, waiting)->style.bold);

  // The last argument turns colours off, and then even the dimmed row must carry none.
  const Buffer plain = draw(model, 100, 24, true);
  for (std::uint16_t x = 0; x < 100; ++x) EXPECT_FALSE(plain.cell(x, waiting)->style.fg.has_value()) << x;
}

TEST(TuiAgentDetailScreen, TableColumnsFollowTheWidth) {
  // The widths sit on both sides of each limit: the capability table gains TTFT and RATE at 96,
  // the request table only at 112.
  const struct {
    std::uint16_t width;
    bool capability_rates;
    bool request_rates;
  } cases[] = {{95, false, false}, {96, true, false}, {111, true, false}, {112, true, true}};
  for (const auto& c : cases) {
    TuiModel model = model_with({"chat"});
    add_running(agent_of(model), invocation_of(1, "chat", status::kRunning));
    const Buffer screen = draw(model, c.width, 24);
    const std::string capability_header = row_at(screen, kCapabilityHeader);
    for (const char* title : {"CAPABILITY", "ACTIVE", "REQUEST / TIME", "RESULT"}) {
      EXPECT_NE(capability_header.find(title), std::string::npos) << c.width << " " << title;
    }
    // Comparing the search result with the flag checks presence and absence in one line.
    EXPECT_EQ(capability_header.find("TTFT") != std::string::npos, c.capability_rates) << c.width;
    EXPECT_EQ(capability_header.find("RATE") != std::string::npos, c.capability_rates) << c.width;

    const int live = row_of(screen, " LIVE REQUESTS");
    // One capability makes a table of two lines, header and row, so the title lands on row 2 + 2 =
    // 4.
    ASSERT_EQ(live, kCapabilityHeader + 2);
    const std::string request_header = row_at(screen, live + 1);
    for (const char* title : {"#", "TYPE", "REQUEST", "MODEL", "REQUEST / TIME", "RESULT"}) {
      EXPECT_NE(request_header.find(title), std::string::npos) << c.width << " " << title;
    }
    EXPECT_EQ(request_header.find("TTFT") != std::string::npos, c.request_rates) << c.width;
    EXPECT_EQ(request_header.find("RATE") != std::string::npos, c.request_rates) << c.width;
  }
}

TEST(TuiAgentDetailScreen, LiveRequestsScrollToTheSelection) {
  TuiModel model = model_with({"chat"});
  // Number 1 has the latest start time, so the list shows 1 to 50 from the top and the printed row
  // number equals n.
  for (std::uint32_t n = 1; n <= 50; ++n) agent_of(model).finished.push_back(invocation_of(n, "chat", status::kPass));
  model.has_selected_invocation = true;
  model.selected_invocation = numbered_id(30);
  // Header 2, capabilities 2, LIVE REQUESTS 1, a table of 10 lines, selected 3, help 1.
  const Buffer screen = draw(model, 100, 19);
  const int table = row_of(screen, " LIVE REQUESTS") + 1;
  ASSERT_EQ(table, 5);
  // Ten table lines are one header and nine rows. To bring number 30 into view as the last of
  // them, the window has to start at 30 - 9 + 1 = 22.
  for (int i = 0; i < 9; ++i) {
    const std::string row = row_at(screen, table + 1 + i);
    // The set holds a blank and the bytes of ›, so the search skips the marker byte by byte and
    // stops at the first digit.
    EXPECT_EQ(row.substr(row.find_first_not_of(" ›"), 2), fmt::format("{}", 22 + i)) << row;
  }
  EXPECT_EQ(row_at(screen, table + 9).rfind("›30   chat", 0), 0u) << row_at(screen, table + 9);
  EXPECT_NE(row_at(screen, table + 9).find(short_invocation_label(numbered_id(30))), std::string::npos);
  EXPECT_NE(row_at(screen, table + 9).find("✓ PASS"), std::string::npos);
  EXPECT_TRUE(screen.cell(20, table + 9)->style.bold);
  EXPECT_FALSE(screen.cell(20, table + 8)->style.bold);
  EXPECT_EQ(screen.cell(0, table + 9)->style.fg, Color::Cyan);  // the marker
  // The rest of the row keeps the colour of its result; selecting it adds bold and a cyan marker.
  EXPECT_EQ(screen.cell(20, table + 9)->style.fg, Color::Green);

  // Number 3 fits into the first nine rows, so the list is back at the top and the marker sits on
  // the third row.
  model.selected_invocation = numbered_id(3);
  const Buffer top = draw(model, 100, 19);
  EXPECT_EQ(row_at(top, table + 1).rfind(" 01 ", 0), 0u);
  EXPECT_EQ(row_at(top, table + 3).rfind("›03 ", 0), 0u);
}

TEST(TuiAgentDetailScreen, SelectedRequestShowsItsStageStrip) {
  TuiModel model = model_with({"chat"});
  InvocationMonitor invocation = invocation_of(7, "chat", status::kRunning);
  // Each pair is a stage and a status. On the strip {0, 1} appears as Connect ✓ and {6, 0} as
  // Decode ●; stages without an observation show a question mark.
  for (const auto& [stage, state] : {std::pair<std::uint8_t, std::uint8_t>{0, 1}, {6, 0}}) {
    cli::TraceObservation observation;
    observation.stage = stage;
    observation.status = state;
    invocation.observations.push_back(observation);
  }
  add_running(agent_of(model), std::move(invocation));
  model.has_selected_invocation = true;
  model.selected_invocation = numbered_id(7);
  const Buffer screen = draw(model, 200, 20);
  // Counted from the bottom of 20 rows: help on 19, the stage strip on 18, the label on 17 and the
  // dividing rule on 16.
  EXPECT_EQ(screen.cell(0, 16)->symbol, U'─');
  EXPECT_EQ(row_at(screen, 17), "SELECTED chat · " + short_invocation_label(numbered_id(7)) + " · Decode · 1.3s");
  EXPECT_EQ(row_at(screen, 18).rfind("Connect ✓  Queue ?  Load ?  Tokenize ?  Prefill ?  First token ?  Decode ●", 0),
            0u);
  EXPECT_EQ(screen.cell(0, 18)->style.fg, Color::Green);
  // "Connect ✓" and two blanks fill columns 0 to 10, so column 11 is the Q of Queue, a stage
  // nothing is known about.
  EXPECT_EQ(screen.cell(11, 18)->style.fg, Color::DarkGray);

  // A status message takes the place of the help text on the bottom row.
  model.status_line = "Dashboard opened";
  EXPECT_EQ(row_at(draw(model, 200, 20), 19), "Dashboard opened");
}

TEST(TuiAgentDetailScreen, AnAgentWithoutRequestsWaitsForTheFirst) {
  TuiModel model = model_with({"chat"});
  const Buffer screen = draw(model, 100, 20);
  const int table = row_of(screen, " LIVE REQUESTS") + 1;
  EXPECT_NE(row_at(screen, table).find("REQUEST / TIME"), std::string::npos);
  // The column titles stay, and the waiting line takes the place of the first request row.
  EXPECT_EQ(trimmed(row_at(screen, table + 1)), "Waiting for this Agent's first live request…");
  EXPECT_EQ(row_at(screen, 17), "SELECTED — waiting for a live request");
  EXPECT_EQ(row_at(screen, 18).rfind("Connect ?  Queue ?", 0), 0u);
}

TEST(TuiAgentDetailScreen, AVanishedAgentSaysSoAndOverlaysStillDraw) {
  TuiModel model = model_with({"chat"});
  // The model still holds agent-1, so the message has to come from looking up the screen's key and
  // not from an empty agent map.
  model.screen = screen::AgentDetail{cli::composite_key("gone", "chat")};
  model.confirm_quit = true;
  const Buffer screen = draw(model, 100, 24);
  EXPECT_EQ(row_at(screen, 0), "Agent is no longer available");
  EXPECT_TRUE(contains(screen, "Confirm quit"));
  EXPECT_TRUE(contains(screen, "Quit Wexo and stop the Runtime?"));
  EXPECT_FALSE(contains(screen, "LIVE REQUESTS"));
}

}  // namespace tui_agent_detail_screen_test
}  // namespace wexo::tui::view
