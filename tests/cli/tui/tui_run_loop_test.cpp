// The terminal UI loop over a scripted terminal and a manual clock: the order of its sources, the
// events applied per turn, colours, its two ways of failing, and the route plan keys.
#include "cli/tui/run_loop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "cli/monitor/agent_key.hpp"
#include "tests/cli/tui/tui_run_loop_support.hpp"

namespace wexo::tui {
namespace tui_run_loop_test {

using namespace testing;

// Writes n big-endian into the last four octets, so different numbers give different ids: 200 ends
// in 00 00 00 C8. The fixed first octet keeps even numbered(0) from being all zero.
Uuid numbered(std::uint32_t n) {
  Uuid::Octets bytes{};
  bytes[0] = 0x42;
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return Uuid(bytes);
}

// Route, agent and invocation ids all come from n, so events with different numbers cannot merge
// in the model and its running count can be compared with the number of events applied.
cli::MonitorEvent started(std::uint32_t n) {
  return cli::MonitorEvent::InvocationStarted{.route_agent_id = "route-" + std::to_string(n),
                                              .agent_name = "Agent " + std::to_string(n),
                                              .agent_id = "agent-" + std::to_string(n),
                                              .capability = "chat",
                                              .provider_key = "llm",
                                              .model = "m",
                                              .invocation_id = numbered(n),
                                              .started_at_ms = 1000 + n};
}

// One entry for each running invocation, repeats kept. Callers put the result in a set to count
// how many different instants there were.
std::vector<SteadyInstant> seen_instants(const TuiModel& model) {
  std::vector<SteadyInstant> instants;
  for (const auto& [key, agent] : model.agents) {
    for (const auto& [id, invocation] : agent.running) instants.push_back(invocation.seen_at);
  }
  return instants;
}

TEST(TuiRunLoop, FirstFrameAtOnceAndKeysUpToAnActionPerTick) {
  LoopHarness loop;
  loop.keys[U'o'] = [](TuiModel&) { return TuiAction::Optimize; };
  loop.start();
  // Both ticks are due at the start: a frame for each, before the clock moves at all.
  loop.started();
  EXPECT_EQ(loop.frames(), 2u);
  EXPECT_NE(loop.last_frame_text().find("Waiting for live Agent activity"), std::string::npos)
      << loop.last_frame_text();

  // Only o is bound to an action. It ends the reading for this tick, so d and e stay in the input
  // until the next one.
  loop.press_and_tick(U"abode");
  // The tick's own frame is already counted, hence the minus one: this is how many frames had been
  // drawn when a, b and o were read.
  const std::size_t first_turn = loop.frames() - 1;
  auto seen = loop.keys_seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::u32string({seen[0].ch, seen[1].ch, seen[2].ch}), U"abo");
  for (const auto& k : seen) EXPECT_EQ(k.frames_before, first_turn);
  EXPECT_EQ(loop.status(), "Optimization is available when the Agent Gateway is running");
  EXPECT_TRUE(std::holds_alternative<screen::Optimize>(loop.last().screen));

  loop.tick();
  seen = loop.keys_seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3].ch, U'd');
  EXPECT_EQ(seen[4].ch, U'e');
  // One more frame than for the first three keys, so the turn that stopped at o was drawn before d
  // was read.
  EXPECT_EQ(seen[3].frames_before, first_turn + 1);

  loop.quit();
  EXPECT_TRUE(loop.outcome().has_value());
  // The terminal was given back on the way out.
  const auto log = loop.terminal_log();
  ASSERT_GE(log.size(), 3u);
  // Only the tail of the log is compared, as what comes before it depends on how many frames were
  // drawn.
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"leave screen", "raw off", "close"}));
}

TEST(TuiRunLoop, AtMost128EventsATurnAllWithOneInstant) {
  LoopHarness loop;
  // With a drifting clock, equal instants can only come from a single reading shared by the whole
  // batch.
  loop.clock.drift = true;  // every reading of the clock differs from the last
  // Queued before the start, so the loop finds all 200 waiting and has to split them: 128, then
  // 72.
  for (std::uint32_t n = 1; n <= 200; ++n) loop.push(started(n));
  loop.start();
  loop.settle_at(4);  // input tick, 128 events, the other 72, the 1 s tick
  // The frames are checked by position. The first belongs to the input tick and has no event
  // applied yet.
  EXPECT_EQ(loop.model(0).running_invocation_count(), 0u);
  const TuiModel first = loop.model(1);
  EXPECT_EQ(first.running_invocation_count(), 128u);
  const auto first_instants = seen_instants(first);
  EXPECT_EQ(std::set<SteadyInstant>(first_instants.begin(), first_instants.end()).size(), 1u);

  const TuiModel second = loop.model(2);
  EXPECT_EQ(second.running_invocation_count(), 200u);
  const auto all = seen_instants(second);
  // One instant for the first 128 events and another for the remaining 72.
  EXPECT_EQ(std::set<SteadyInstant>(all.begin(), all.end()).size(), 2u);
  // The 1 s tick draws the same model again and neither adds nor drops invocations.
  EXPECT_EQ(loop.model(3).running_invocation_count(), 200u);
}

TEST(TuiRunLoop, AClosedQueueLeavesTheLoopRunning) {
  LoopHarness loop;
  loop.keys[U'p'] = [](TuiModel&) { return TuiAction::PairDevice; };
  loop.push(started(1));
  loop.start();
  // Three frames here: one for each of the two ticks and one for the single event.
  loop.settle_at(3);
  ASSERT_EQ(loop.last().running_invocation_count(), 1u);

  // Counted before the queue is closed. Counted afterwards, it could already include the frame
  // that the closing causes, and the wait would be for one more.
  const std::size_t before = loop.frames();
  loop.close_queue();
  loop.settle_after(before);
  loop.tick();
  loop.tick();
  EXPECT_EQ(loop.last().running_invocation_count(), 1u);  // the last model is still shown
  // Keys still reach the loop after the event source has ended.
  loop.press_and_tick(U"p");
  EXPECT_EQ(loop.status(), "Device pairing is available after the Agent Gateway selects an App");
  EXPECT_NE(loop.last_frame_text().find("Device pairing is available"), std::string::npos) << loop.last_frame_text();
  loop.quit();
  EXPECT_TRUE(loop.outcome().has_value());
}

// Whether any cell of the first frame has a colour, and whether any is bold.
std::pair<bool, bool> first_frame_styles() {
  LoopHarness loop;
  loop.start();
  loop.started();
  bool coloured = false;
  bool bold = false;
  {
    // The frames are shared with the running loop, so they are read under the script's mutex. The
    // inner scope frees it before quit(), so that the loop is not held up on its way out.
    std::lock_guard lock(loop.script->mutex);
    const toolkit::Buffer& frame = loop.script->frames.front();
    for (std::uint16_t y = 0; y < frame.area().height; ++y) {
      for (std::uint16_t x = 0; x < frame.area().width; ++x) {
        coloured = coloured || frame.cell(x, y)->style.fg.has_value();
        bold = bold || frame.cell(x, y)->style.bold;
      }
    }
  }
  loop.quit();
  return {coloured, bold};
}

TEST(TuiRunLoop, NoColorPresentEvenEmptyDrawsWithoutColour) {
  ::unsetenv("NO_COLOR");
  // The plain case comes first: without it, a frame that never had colours would pass the second
  // check too.
  EXPECT_EQ(first_frame_styles(), std::make_pair(true, true));
  ::setenv("NO_COLOR", "", 1);
  const auto styles = first_frame_styles();
  ::unsetenv("NO_COLOR");
  // Only the colour goes. Bold stays, so emphasis does not depend on colour.
  EXPECT_EQ(styles, std::make_pair(false, true));
}

TEST(TuiRunLoop, AFailedDrawEndsTheLoopAndRestoresTheTerminal) {
  LoopHarness loop;
  // Entering has succeeded by the time anything is drawn, so there is a full session to undo.
  loop.fail_terminal_step("draw");
  loop.start();
  const auto outcome = loop.outcome();
  ASSERT_FALSE(outcome.has_value());
  // The loop's text names the step, and the device's own message follows the colon.
  EXPECT_EQ(outcome.error(), "could not draw Wexo TUI: boom");
  const auto log = loop.terminal_log();
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"leave screen", "raw off", "close"}));
}

TEST(TuiRunLoop, AFailedEnterIsReturnedAndReleasesTheQueue) {
  LoopHarness loop;
  // Raw mode is the first step of entering, so the loop ends before it can draw: zero frames
  // below.
  loop.fail_terminal_step("raw on");
  loop.start();
  const auto outcome = loop.outcome();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "could not enable terminal raw mode: boom");
  EXPECT_EQ(loop.frames(), 0u);
  // The queue's receiver is gone: every later push hands its event back.
  EXPECT_FALSE(loop.sender().push(cli::MonitorEvent::ResidentModelCount{1}).has_value());
}

TEST(TuiRunLoop, ACallerThatStopsAwaitingItGetsTheTerminalBack) {
  LoopHarness loop;
  loop.start();
  loop.started();
  loop.abandon();
  const auto outcome = loop.outcome();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "abandoned");
  const auto log = loop.terminal_log();
  // quit() was not called here. The same three closing steps run because the loop was abandoned.
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"leave screen", "raw off", "close"}));
  EXPECT_FALSE(loop.sender().push(cli::MonitorEvent::ResidentModelCount{1}).has_value());
}

TEST(TuiRunLoop, ResizeAndWheelOnlyScrollTheInspector) {
  LoopHarness loop;
  // Opens the inspector at offset 4, which leaves room to see a full step up as well as the stop
  // at zero.
  loop.keys[U'i'] = [](TuiModel& model) {
    model.screen = screen::TraceInspector{.agent_key = "k", .invocation_id = numbered(1)};
    model.detail_scroll = 4;
    return TuiAction::None;
  };
  loop.start();
  loop.started();
  auto wheel = [&](toolkit::InputEvent::Kind kind, int times) {
    // Held for the whole batch, so that a tick cannot take only some of the events.
    std::lock_guard lock(loop.script->mutex);
    for (int i = 0; i < times; ++i) {
      toolkit::InputEvent event;
      event.kind = kind;
      loop.script->input.push_back(event);
    }
  };
  wheel(toolkit::InputEvent::Kind::ScrollDown, 1);
  loop.tick();
  EXPECT_EQ(loop.last().detail_scroll, 0u);  // not on the agents screen
  loop.press(U"i");
  wheel(toolkit::InputEvent::Kind::ScrollUp, 1);
  wheel(toolkit::InputEvent::Kind::Resize, 1);
  loop.tick();
  // One notch up is three lines, 4 - 3 = 1. The resize that follows leaves the offset alone.
  EXPECT_EQ(loop.last().detail_scroll, 1u);
  wheel(toolkit::InputEvent::Kind::ScrollUp, 1);
  loop.tick();
  // 1 - 3 stops at 0. The offset is unsigned and would otherwise wrap to a huge value.
  EXPECT_EQ(loop.last().detail_scroll, 0u);
  wheel(toolkit::InputEvent::Kind::ScrollDown, 2);
  loop.tick();
  // Two notches in one tick add up: 0 + 3 + 3 = 6.
  EXPECT_EQ(loop.last().detail_scroll, 6u);
  loop.quit();
}

TEST(TuiRunLoop, PlanKeysWithoutAnAgentGateway) {
  LoopHarness loop;
  loop.keys[U'a'] = [](TuiModel&) { return TuiAction::ActivatePlan; };
  loop.keys[U'u'] = [](TuiModel&) { return TuiAction::UndoPlan; };
  loop.start();
  loop.started();
  // start() got no optimization handle, so both keys end in the same message and no plan becomes
  // active.
  for (const char32_t* keys : {U"a", U"u"}) {
    loop.press_and_tick(keys);
    EXPECT_EQ(loop.status(), "Optimization is unavailable without the Agent Gateway");
    EXPECT_FALSE(loop.last().route_override_active);
  }
  loop.quit();
}

TEST(TuiRunLoop, TheRoutePlanIsRefreshedEveryTurn) {
  // The test keeps its own pointer to the overrides so that it can change the plan while the loop
  // is running.
  auto overrides = std::make_shared<gateway::RouteOverrides>();
  cli::OptimizationHandle handle = cli::CaptureCorpus::create(overrides);
  ASSERT_TRUE(overrides->replace_active({{"agent", "llm"}}));
  LoopHarness loop;
  loop.start(std::nullopt, handle);
  loop.started();
  EXPECT_TRUE(loop.model(0).route_override_active);
  // replace_active() above was the first change. clear() counts as the second, so the generation
  // goes on to 2 instead of back to 0.
  EXPECT_EQ(loop.model(0).route_generation, 1u);
  overrides->clear();
  // No key and no event here: the tick alone makes the loop read the plan again.
  loop.tick();
  EXPECT_FALSE(loop.last().route_override_active);
  EXPECT_EQ(loop.last().route_generation, 2u);
  loop.quit();
}

}  // namespace tui_run_loop_test
}  // namespace wexo::tui
