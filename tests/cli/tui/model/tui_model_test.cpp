// The terminal UI model: the agents list, roster and route inventory reconciliation, invocation
// retention, trace observations and the status lines. Every step passes its own `now`.
#include "cli/tui/model/tui_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wexo::tui {
namespace tui_model_test {

using cli::composite_key;
using cli::MonitorDuration;
namespace status = cli::invocation_status;

// Fixed offset from the clock's zero point; no real clock is read, so the durations checked below
// come out exact.
SteadyInstant at(int ms) { return SteadyInstant{} + std::chrono::milliseconds(ms); }

// Puts the tag in byte 0 and n big-endian in bytes 12 to 15: n = 300 gives byte 14 = 1 and byte 15
// = 44. Invocations use tag 1, stage observations 2 and feedback observations 3, so the same small
// number can serve for all three without their ids clashing.
Uuid id_of(std::uint32_t n, std::uint8_t tag = 1) {
  Uuid::Octets bytes{};
  bytes[0] = tag;
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return Uuid(bytes);
}

// Agents that come from an invocation start or from the route inventory are stored under this key,
// with an empty capability. Roster entries use composite_key(id, capability) instead, so one agent
// can turn up under two keys.
std::string route_key(const std::string& agent) { return composite_key(agent, ""); }

// The agent string fills two fields, so the route and the agent id are equal unless a test
// overwrites agent_id. started_at_ms is the event's own timestamp and is independent of the `now`
// given to apply_event.
MonitorEvent::InvocationStarted started(const std::string& agent, std::uint32_t n, std::uint64_t started_at_ms,
                                        const std::string& capability = "chat", const std::string& name = "") {
  return {agent, name.empty() ? agent : name, agent, capability, "prov", "model", id_of(n), started_at_ms};
}

// The defaults describe a delivered invocation of 100 ms without an error, so finished(n) alone
// ends n as passed unless feedback has already failed it.
MonitorEvent::InvocationFinished finished(std::uint32_t n, std::uint8_t end_kind = cli::invocation_end::kDelivered,
                                          std::uint64_t elapsed_ms = 100, std::optional<std::string> error = {}) {
  return {std::move(error), MonitorDuration::from_millis(elapsed_ms), id_of(n), end_kind};
}

// Fields not set here keep their defaults; tests add tokens, elapsed times or errors to the
// returned event before applying it.
MonitorEvent::Stage stage(std::uint32_t n, std::uint32_t observation, std::uint8_t code, std::uint8_t state,
                          std::uint64_t start_ms = 0) {
  MonitorEvent::Stage e;
  e.invocation_id = id_of(n);
  e.observation_id = id_of(observation, 2);
  e.stage = code;
  e.status = state;
  e.start_offset = MonitorDuration::from_millis(start_ms);
  return e;
}

MonitorEvent::Feedback feedback(std::uint32_t n, std::uint32_t observation, std::uint8_t event, std::uint8_t outcome) {
  MonitorEvent::Feedback e;
  e.invocation_id = id_of(n);
  e.observation_id = id_of(observation, 3);
  e.event = event;
  e.outcome = outcome;
  return e;
}

cli::MonitorAgent roster_entry(const std::string& id, const std::string& capability, bool loaded = false,
                               const std::string& provider = "prov") {
  return {id, "Agent " + id, provider, capability, "m", loaded};
}

// Looks up the agent key in the invocation_agents index, then the invocation under that agent. Use
// it only for ids still in the index, which cancelled and evicted invocations are not. The
// reference points into the model, so fetch it again after applying another event.
const InvocationMonitor& invocation_of(const TuiModel& model, std::uint32_t n) {
  const auto agent = model.invocation_agents.find(id_of(n));
  EXPECT_NE(agent, model.invocation_agents.end());
  const InvocationMonitor* found = model.find_invocation(agent->second, id_of(n));
  EXPECT_NE(found, nullptr);
  return *found;
}

// --- Agents list ---

TEST(TuiModelList, InitialStateAndCycles) {
  TuiModel model;
  EXPECT_TRUE(std::holds_alternative<screen::Agents>(model.screen));
  EXPECT_EQ(model.sort, AgentSort::Recent);
  EXPECT_EQ(model.filter, AgentFilter::Live);
  EXPECT_EQ(model.monitor_state, MonitorLinkState::Waiting);
  // Both cycles wrap: the filter goes from All back to Live, and the sort from Agent through
  // Attention to Recent.
  EXPECT_EQ(next_filter(AgentFilter::All), AgentFilter::Live);
  EXPECT_EQ(next_filter(AgentFilter::Live), AgentFilter::Running);
  EXPECT_EQ(next_sort(AgentSort::Agent), AgentSort::Attention);
  EXPECT_EQ(next_sort(AgentSort::Attention), AgentSort::Recent);

  // With no agents, neither a refresh nor a move may invent a selection.
  model.refresh_agent_list(at(0));
  EXPECT_FALSE(model.selected_agent);
  EXPECT_EQ(model.agent_scroll, 0u);
  model.move_agent_selection(1, at(0));
  EXPECT_FALSE(model.selected_agent);
}

TEST(TuiModelList, PagingSaturatesAtBothEnds) {
  TuiModel model;
  // All three invocations start at 100, so sorting by agent is what makes the row order
  // predictable.
  model.sort = AgentSort::Agent;
  for (std::uint32_t i = 0; i < 3; ++i) model.apply_event(started("agent-" + std::to_string(i), i, 100), at(0));
  // A step of -10 goes past the top from any row and must stop at the first one; +10 from there
  // must stop at the third, not wrap or drop the selection.
  model.move_agent_selection(-10, at(1));
  EXPECT_EQ(model.selected_agent, route_key("agent-0"));
  model.move_agent_selection(10, at(1));
  EXPECT_EQ(model.selected_agent, route_key("agent-2"));
}

TEST(TuiModelList, ListedOnlyWithInvocationsOrARenamedId) {
  TuiModel model;
  // A roster entry alone creates an agent without invocations, which even the All filter hides.
  model.apply_event(MonitorEvent::Agents{{roster_entry("a", "chat")}}, at(0));
  const std::string key = composite_key("a", "chat");
  for (AgentFilter f :
       {AgentFilter::Live, AgentFilter::Running, AgentFilter::Problems, AgentFilter::Passed, AgentFilter::All}) {
    model.filter = f;
    EXPECT_TRUE(model.visible_agent_keys(at(1)).empty());
  }
  // Changes only the agent's id, not its map key. The id now differs from the one the entry was
  // created with, which is enough to list it, but only under All.
  model.agents.at(key).agent_id = "renamed";
  for (AgentFilter f : {AgentFilter::Live, AgentFilter::Running, AgentFilter::Problems, AgentFilter::Passed}) {
    model.filter = f;
    EXPECT_TRUE(model.visible_agent_keys(at(1)).empty());
  }
  model.filter = AgentFilter::All;
  // The agent is still reported under its old map key.
  EXPECT_EQ(model.visible_agent_keys(at(1)), std::vector<std::string>{key});
}

// At 100 the two running agents have run for 100 and 50 ms, and the longer one comes first.
// "failing" has run for only 20 ms and has not finished, yet failed feedback already makes it a
// problem and lifts it above both. The passed agent comes last.
TEST(TuiModelList, AttentionPutsFailedFeedbackWithTheProblems) {
  TuiModel model;
  model.sort = AgentSort::Attention;
  model.apply_event(started("running-long", 1, 100), at(0));
  model.apply_event(started("running-short", 2, 200), at(50));
  model.apply_event(started("passed", 3, 300), at(0));
  model.apply_event(finished(3), at(0));
  model.apply_event(started("failing", 4, 50), at(80));
  model.apply_event(feedback(4, 1, cli::feedback_event::kOutputAccepted, cli::feedback_outcome::kFail), at(90));
  EXPECT_EQ(invocation_of(model, 4).status, status::kFailed);
  EXPECT_EQ(model.visible_agent_keys(at(100)),
            (std::vector<std::string>{route_key("failing"), route_key("running-long"), route_key("running-short"),
                                      route_key("passed")}));
}

TEST(TuiModelList, SelectionLeavesOrFollowsTheList) {
  TuiModel model;
  model.sort = AgentSort::Agent;
  model.apply_event(started("alpha", 1, 100), at(0));
  model.apply_event(started("beta", 2, 200), at(0));
  // Selection and scroll are set by hand to match the agent order: alpha is row 0 and beta row 1.
  model.selected_agent = route_key("beta");
  model.agent_scroll = 1;

  model.sort = AgentSort::Recent;  // beta moves to the top and stays selected
  model.refresh_agent_list(at(1));
  EXPECT_EQ(model.selected_agent, route_key("beta"));
  // A refresh keeps the scroll offset while the selected agent is still listed, even though its
  // row has changed from 1 to 0.
  EXPECT_EQ(model.agent_scroll, 1u);

  // Finishing beta takes it out of the Running list. The event itself leaves the selection alone;
  // the refresh replaces it with the first listed agent and resets the scroll.
  model.filter = AgentFilter::Running;
  model.apply_event(finished(2), at(2));
  EXPECT_EQ(model.selected_agent, route_key("beta"));  // until the next refresh
  model.refresh_agent_list(at(3));
  EXPECT_EQ(model.selected_agent, route_key("alpha"));
  EXPECT_EQ(model.agent_scroll, 0u);
}

TEST(TuiModelList, SearchFoldsAsciiOnlyAndIsTrimmedOnlyInTheInspector) {
  TuiModel model;
  model.filter = AgentFilter::All;
  // The two spaces in this name let the blank search match one agent and not the other.
  model.apply_event(started("a", 1, 100, "chat", "Kä  se"), at(0));
  model.apply_event(started("b", 2, 100, "chat", "plain"), at(0));
  struct Case {
    std::string search;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"", {route_key("a"), route_key("b")}},
      {"  ", {route_key("a")}},  // not trimmed: two spaces in a row
      {"KÄ", {}},                // the upper-case Ä is not folded to ä
      {"kä", {route_key("a")}},
      {"PLAIN", {route_key("b")}},
  };
  for (const auto& c : cases) {
    model.search_text = c.search;
    auto keys = model.visible_agent_keys(at(1));
    // Both invocations have the same start time, so the keys are sorted here to test which agents
    // match, not their order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.keys) << '"' << c.search << '"';
  }
  const InvocationMonitor& inv = invocation_of(model, 1);
  // The invocation has no observations yet, so the one item is the entry for the trace as a whole.
  EXPECT_EQ(trace_items(inv, "  ").size(), 1u);  // counts as empty: the whole trace
  EXPECT_TRUE(matches_search(inv, "  "));
}

// --- Roster and route inventory ---

TEST(TuiModelRoster, EntryMatchingAnInvocationAgentCreatesNoSecond) {
  TuiModel model;
  model.filter = AgentFilter::All;
  model.apply_event(MonitorEvent::Agents{{roster_entry("a", "chat")}}, at(0));
  const std::string roster_key = composite_key("a", "chat");
  // Selects the roster agent first, to show that the selection follows when its key is replaced.
  model.selected_agent = roster_key;
  MonitorEvent::InvocationStarted start = started("route-a", 1, 100);
  // started() used "route-a" as the agent id too. Setting it to "a" makes the invocation match the
  // roster entry while its route key stays different.
  start.agent_id = "a";
  model.apply_event(start, at(1));  // the empty roster agent moves under the route key
  EXPECT_EQ(model.selected_agent, route_key("route-a"));
  EXPECT_FALSE(model.agents.contains(roster_key));

  // The same roster again finds the route agent by its id and capability, so no agent returns
  // under the roster key.
  model.apply_event(MonitorEvent::Agents{{roster_entry("a", "chat")}}, at(2));
  EXPECT_EQ(model.agents.size(), 1u);
  // A later empty agent under the roster key goes, and a selection on it moves to the alias.
  model.agents.emplace(roster_key, AgentMonitor(roster_entry("a", "chat")));
  model.selected_agent = roster_key;
  model.apply_event(MonitorEvent::Agents{{roster_entry("a", "chat")}}, at(3));
  EXPECT_EQ(model.agents.size(), 1u);
  EXPECT_EQ(model.selected_agent, route_key("route-a"));
}

TEST(TuiModelRoster, StartSelectsOnlyForTheViewedAgent) {
  TuiModel model;
  model.apply_event(started("a", 1, 100), at(0));
  model.apply_event(started("b", 2, 100), at(0));
  // With a's detail screen open, a start for b must not disturb the selection, while a start for a
  // selects the new invocation.
  model.screen = screen::AgentDetail{route_key("a")};
  model.has_selected_invocation = false;
  model.apply_event(started("b", 3, 200), at(1));
  EXPECT_FALSE(model.has_selected_invocation);
  model.apply_event(started("a", 4, 200), at(2));
  EXPECT_TRUE(model.has_selected_invocation);
  EXPECT_EQ(model.selected_invocation, id_of(4));
  // The trace inspector counts as viewing the agent too, so another start moves the selection from
  // 4 to 5.
  model.screen = screen::TraceInspector{route_key("a"), id_of(4), false, {}, {}, 0};
  model.apply_event(started("a", 5, 300), at(3));
  EXPECT_EQ(model.selected_invocation, id_of(5));
}

TEST(TuiModelRoster, RouteInventoryEntries) {
  TuiModel model;
  // "busy" is known from an invocation before the inventory arrives, so its entry has to be merged
  // rather than created.
  model.apply_event(started("busy", 1, 100, "tts"), at(0));
  model.apply_event(MonitorEvent::RouteInventory{{
                        {"fresh", "Fresh", "proj/dep", {"embedding", "chat", "chat"}, "fresh-slug"},
                        {"bare", "Bare", "proj/dep", {}, "bare-slug"},
                        {"busy", "Busy Agent", "proj/dep", {"chat"}, "busy-slug"},
                    }},
                    at(1));
  const AgentMonitor& fresh = model.agents.at(route_key("fresh"));
  // The capabilities are sorted and the duplicate "chat" is dropped before they are joined with
  // "/" for display.
  EXPECT_EQ(fresh.capabilities, (std::vector<std::string>{"chat", "embedding"}));
  EXPECT_EQ(fresh.capability, "chat/embedding");
  // An inventory agent is created with an empty initial id. Its real id therefore differs from it,
  // and the agent is listed before its first invocation.
  EXPECT_TRUE(fresh.initial_agent_id.empty());
  EXPECT_TRUE(fresh.is_listed());
  EXPECT_EQ(model.agents.at(route_key("bare")).capability, "unknown");
  // In the merge, capability, provider and model stay as the invocation reported them, while the
  // name and the capabilities list come from the inventory. That is why capability is "tts" while
  // the list holds only "chat".
  const AgentMonitor& busy = model.agents.at(route_key("busy"));
  EXPECT_EQ(busy.capability, "tts");
  EXPECT_EQ(busy.provider_key, "prov");
  EXPECT_EQ(busy.model, "model");
  EXPECT_EQ(busy.agent_name, "Busy Agent");
  EXPECT_EQ(busy.capabilities, (std::vector<std::string>{"chat"}));
  EXPECT_TRUE(busy.configured);
}

TEST(TuiModelRoster, AgentsEventResetsOptimizationRows) {
  TuiModel model;
  // The second round fills everything again, which shows that each Agents event clears the rows,
  // not just the first.
  for (int round = 1; round <= 2; ++round) {
    model.measured_combinations.emplace_back();
    model.excluded_candidates.emplace_back();
    model.comparison_summary.emplace();
    // Non-zero values in all three unsigned counters, so one that is not reset shows up in their
    // sum below.
    model.optimize_selection = model.excluded_total = model.exclusion_selection = 3;
    model.apply_event(
        MonitorEvent::Agents{{roster_entry("a", "chat", true, "p1"), roster_entry("a", "tts", true, "p1"),
                              roster_entry("b", "chat", true, "p2"), roster_entry("c", "chat", false, "p3")}},
        at(round));
    EXPECT_TRUE(model.measured_combinations.empty());
    EXPECT_TRUE(model.excluded_candidates.empty());
    EXPECT_FALSE(model.comparison_summary);
    EXPECT_EQ(model.optimize_selection + model.excluded_total + model.exclusion_selection, 0u);
    EXPECT_EQ(model.inventory_generation, static_cast<std::uint64_t>(round));
    // Three entries are loaded, but the two for p1 share provider and model and count once; p2
    // adds the second, and p3 is not loaded.
    EXPECT_EQ(model.resident_model_count, 2u);
  }
}

// --- Retention ---

TEST(TuiModelRetention, UnopenedAgentKeepsEight) {
  TuiModel model;
  // The ninth finish exceeds the limit of eight for an agent that was never opened and pushes out
  // invocation 1. The list is newest first, so invocation 2 is then at the back.
  for (int i = 1; i <= 9; ++i) {
    model.apply_event(started("a", i, 1000 + i), at(i));
    model.apply_event(finished(i), at(i));
  }
  const AgentMonitor& agent = model.agents.at(route_key("a"));
  EXPECT_EQ(agent.finished.size(), 8u);
  EXPECT_EQ(agent.finished.back().invocation_id, id_of(2));
  // Eviction must clear the index entry as well, or later events would look for an invocation that
  // is gone.
  EXPECT_FALSE(model.invocation_agents.contains(id_of(1)));
  // Feedback for the evicted invocation is ignored; for a finished one that is still kept it is
  // recorded.
  model.apply_event(feedback(1, 1, cli::feedback_event::kOutputAccepted, cli::feedback_outcome::kFail), at(20));
  model.apply_event(feedback(2, 1, cli::feedback_event::kOutputAccepted, cli::feedback_outcome::kPass), at(20));
  EXPECT_EQ(invocation_of(model, 2).feedback.size(), 1u);
}

TEST(TuiModelRetention, OpenedAgentsKeepAllUpTo512) {
  TuiModel model;
  // Being in opened_agents lifts an agent's limit of eight; opened agents share one limit of 512
  // instead.
  model.opened_agents.insert(route_key("a"));
  model.opened_agents.insert(route_key("b"));
  std::uint32_t n = 0;
  // a's invocations start at 10000.., b's at 20000..; b's very first one is older than all of a's.
  model.apply_event(started("b", ++n, 5), at(0));
  model.apply_event(finished(n), at(0));
  for (int i = 0; i < 300; ++i) {
    ++n;
    model.apply_event(started("a", n, 10000 + n), at(0));
    model.apply_event(finished(n), at(0));
  }
  for (int i = 0; i < 211; ++i) {
    ++n;
    model.apply_event(started("b", n, 20000 + n), at(0));
    model.apply_event(finished(n), at(0));
  }
  // 1 + 211 for b and 300 for a fill the shared limit exactly, so nothing has been evicted so far.
  EXPECT_EQ(model.agents.at(route_key("a")).finished.size() + model.agents.at(route_key("b")).finished.size(), 512u);
  // The 513th finish is a's, yet b loses an invocation: the oldest start time among the opened
  // agents decides, not the agent that grew.
  model.apply_event(started("a", ++n, 30000), at(0));
  model.apply_event(finished(n), at(0));
  EXPECT_EQ(model.agents.at(route_key("b")).finished.size(), 211u);  // b's oldest (5) went
  EXPECT_FALSE(model.invocation_agents.contains(id_of(1)));
  model.apply_event(started("a", ++n, 30001), at(0));
  model.apply_event(finished(n), at(0));
  // a had 300, gained 2 and lost the one that started at 10002, invocation 2.
  EXPECT_EQ(model.agents.at(route_key("a")).finished.size(), 301u);  // then a's oldest
  EXPECT_FALSE(model.invocation_agents.contains(id_of(2)));
}

TEST(TuiModelRetention, CancelRunningAndAfterTheEnd) {
  TuiModel model;
  // `now` is 1000 although the event says it started at 100. The cancelled duration is measured
  // between the two `now` values, 1500 - 1000 = 500 ms.
  model.apply_event(started("a", 1, 100), at(1000));
  model.apply_event(MonitorEvent::InvocationCancelled{id_of(1)}, at(1500));
  const AgentMonitor& agent = model.agents.at(route_key("a"));
  ASSERT_EQ(agent.finished.size(), 1u);
  EXPECT_EQ(agent.finished.front().status, status::kSkipped);
  EXPECT_EQ(agent.finished.front().error, "Invocation cancelled");
  EXPECT_EQ(agent.finished.front().end_kind, cli::invocation_end::kNotEnded);
  EXPECT_EQ(agent.finished.front().duration, MonitorDuration::from_millis(500));
  // The cancelled invocation stays in the finished list but leaves the index, so later events with
  // its id no longer reach it.
  EXPECT_FALSE(model.invocation_agents.contains(id_of(1)));

  model.apply_event(started("a", 2, 200), at(0));
  model.apply_event(finished(2), at(0));
  // Cancelling after the end removes only the index entry; the recorded result stays passed.
  model.apply_event(MonitorEvent::InvocationCancelled{id_of(2)}, at(10));
  EXPECT_FALSE(model.invocation_agents.contains(id_of(2)));
  EXPECT_EQ(model.agents.at(route_key("a")).finished.front().status, status::kPass);
}

// --- Observations ---

TEST(TuiModelObservations, DecodeRateAndFirstToken) {
  struct Case {
    std::optional<std::uint64_t> output_tokens;
    std::uint64_t elapsed_ms;
    std::optional<double> rate;
  };
  // 100 tokens in 2.5 s give 40 per second. Without a token count, or with zero elapsed time,
  // there is no rate, which also avoids dividing by zero.
  for (const Case& c : {Case{100, 2500, 40.0}, Case{std::nullopt, 2500, std::nullopt}, Case{100, 0, std::nullopt}}) {
    TuiModel model;
    model.apply_event(started("a", 1, 100), at(0));
    // Starts from an old rate, so the cases without a result prove that it is cleared rather than
    // just never set.
    model.locate_invocation(id_of(1))->tokens_per_second = 1.0;
    auto decode = stage(1, 1, cli::trace_stage::kDecode, cli::observation_status::kPassed);
    decode.output_tokens = c.output_tokens;
    decode.elapsed = MonitorDuration::from_millis(c.elapsed_ms);
    model.apply_event(decode, at(1));
    EXPECT_EQ(invocation_of(model, 1).tokens_per_second, c.rate);
  }
  TuiModel model;
  model.apply_event(started("a", 1, 100), at(0));
  // The time to first token is taken from request_elapsed, and only once the stage has passed;
  // while it is active the value stays empty.
  auto first = stage(1, 2, cli::trace_stage::kFirstToken, cli::observation_status::kActive);
  first.request_elapsed = MonitorDuration::from_millis(300);
  model.apply_event(first, at(1));
  EXPECT_FALSE(invocation_of(model, 1).ttft);
  first.status = cli::observation_status::kPassed;
  model.apply_event(first, at(2));
  EXPECT_EQ(invocation_of(model, 1).ttft, MonitorDuration::from_millis(300));
  // The first token is a point in time and is stored as an event; the stage in the next test is
  // stored as a span.
  EXPECT_EQ(invocation_of(model, 1).observations.front().kind, cli::observation_kind::kEvent);
}

TEST(TuiModelObservations, StageEventsUpsertWithTheirAttributes) {
  TuiModel model;
  model.apply_event(started("a", 1, 100), at(0));
  model.apply_event(stage(1, 7, 3, cli::observation_status::kActive, 10), at(1));
  // The same observation id as before, so this updates the existing observation: one entry
  // remains, with start offset 12 instead of 10.
  auto second = stage(1, 7, 3, cli::observation_status::kPassed, 12);
  second.end_offset = MonitorDuration::from_millis(40);
  second.input_tokens = 5;
  second.resident = 1;
  second.error = "HTTP 401: Invalid Authorization header";
  model.apply_event(second, at(2));
  const auto& observations = invocation_of(model, 1).observations;
  ASSERT_EQ(observations.size(), 1u);
  const TraceObservation& o = observations.front();
  EXPECT_EQ(o.status, cli::observation_status::kPassed);
  EXPECT_EQ(o.name, "Tokenize");
  // The error mentions an authorization header, so a fixed text is stored in place of the
  // provider's message.
  EXPECT_EQ(o.error, "Provider failed; sensitive details were redacted");
  EXPECT_EQ(o.parent_id, id_of(1));
  EXPECT_EQ(o.kind, cli::observation_kind::kSpan);
  std::vector<std::string> keys;
  for (const auto& [key, value] : o.attributes.items()) keys.push_back(key);
  // The keys come out in alphabetical order. Values the event did not carry keep their key and
  // hold null, so the set of keys does not depend on what was measured.
  EXPECT_EQ(keys, (std::vector<std::string>{"endOffsetMs", "inputTokens", "outputTokens", "requestElapsedMs",
                                            "resident", "source", "stage", "startOffsetMs"}));
  EXPECT_EQ(o.attributes["startOffsetMs"], 12u);
  EXPECT_EQ(o.attributes["endOffsetMs"], 40u);
  EXPECT_TRUE(o.attributes["requestElapsedMs"].is_null());
  EXPECT_TRUE(o.attributes["outputTokens"].is_null());
  // The numeric flag 1 in the event becomes a JSON boolean.
  EXPECT_EQ(o.attributes["resident"], true);
  EXPECT_EQ(o.attributes["source"], "agentGateway");
}

TEST(TuiModelObservations, FeedbackAndFinishDecideTheStatus) {
  TuiModel model;
  model.apply_event(started("a", 1, 100), at(0));
  // Failed feedback marks the invocation as failed while it is still running, and the delivered
  // finish below must not turn that back into a pass.
  model.apply_event(feedback(1, 1, cli::feedback_event::kOutputAccepted, cli::feedback_outcome::kFail), at(1));
  EXPECT_EQ(invocation_of(model, 1).status, status::kFailed);
  EXPECT_EQ(invocation_of(model, 1).error, "App accepted failed");
  model.apply_event(finished(1), at(2));
  EXPECT_EQ(invocation_of(model, 1).status, status::kFailed);
  EXPECT_EQ(invocation_of(model, 1).error, "App accepted failed");
  EXPECT_EQ(invocation_of(model, 1).feedback.size(), 1u);
  // Feedback is stored twice: in the feedback list and as an observation, so that it also appears
  // in the trace.
  const TraceObservation& o = invocation_of(model, 1).observations.front();
  EXPECT_EQ(o.name, "OUTPUT_ACCEPTED");
  EXPECT_EQ(o.stage, cli::trace_stage::kAppAccepted);
  EXPECT_EQ((*o.output)["outcome"], "fail");

  model.apply_event(started("a", 2, 200), at(3));
  // Without failed feedback, a delivered finish clears an error left from earlier.
  model.locate_invocation(id_of(2))->error = "earlier";
  model.apply_event(finished(2), at(4));
  EXPECT_EQ(invocation_of(model, 2).status, status::kPass);
  EXPECT_FALSE(invocation_of(model, 2).error);

  // A second finish changes nothing.
  model.apply_event(finished(2, cli::invocation_end::kProviderFailed, 900, "boom"), at(5));
  EXPECT_EQ(invocation_of(model, 2).status, status::kPass);
  EXPECT_EQ(invocation_of(model, 2).duration, MonitorDuration::from_millis(100));
}

TEST(TuiModelObservations, TimeoutFailsTheOpenObservation) {
  // Without an error text the invocation gets the standard timeout message; "token=abc" looks
  // sensitive and is replaced by the redaction text.
  for (const std::optional<std::string>& error :
       {std::optional<std::string>(), std::optional<std::string>("token=abc")}) {
    TuiModel model;
    model.apply_event(started("a", 1, 100), at(0));
    model.apply_event(stage(1, 1, 2, cli::observation_status::kPassed, 0), at(1));
    model.apply_event(stage(1, 2, cli::trace_stage::kDecode, cli::observation_status::kActive, 400), at(1));
    model.apply_event(finished(1, cli::invocation_end::kTimedOut, 1500, error), at(2));
    const InvocationMonitor& inv = invocation_of(model, 1);
    EXPECT_EQ(inv.status, status::kTimeout);
    EXPECT_EQ(inv.error, error ? "Provider failed; sensitive details were redacted" : "request timed out");
    const TraceObservation& decode = inv.observations[1];
    EXPECT_EQ(decode.status, cli::observation_status::kFailed);
    // The open observation gets the timeout message in both cases, whatever error the invocation
    // carries.
    EXPECT_EQ(decode.error, "request timed out");
    EXPECT_EQ(decode.end_offset, MonitorDuration::from_millis(1500));
    // The observation began at 400 ms and is closed at the invocation's end, 1500 ms, so it lasted
    // 1100 ms. The stage that had already passed is not touched.
    EXPECT_EQ(decode.duration, MonitorDuration::from_millis(1100));
    EXPECT_EQ(inv.observations[0].status, cli::observation_status::kPassed);
  }
}

TEST(TuiModelObservations, CurrentStage) {
  InvocationMonitor inv;
  EXPECT_EQ(current_stage(inv), 0);
  const auto add = [&](std::uint8_t code, std::uint8_t state) {
    TraceObservation o;
    // Ids count up from 1 with the list size, so each upsert appends a new observation instead of
    // replacing the last one.
    o.observation_id = id_of(static_cast<std::uint32_t>(inv.observations.size()) + 1);
    o.stage = code;
    o.status = state;
    upsert_observation(inv, o);
  };
  for (std::uint8_t s = 1; s <= 7; ++s) add(s, cli::observation_status::kPassed);
  EXPECT_EQ(current_stage(inv), 7);
  InvocationMonitor failed;
  // Empties inv by swapping it with a fresh monitor. The lambda holds inv by reference and goes on
  // working with the emptied one.
  std::swap(inv, failed);
  add(2, cli::observation_status::kFailed);
  add(6, cli::observation_status::kActive);
  // A failed stage wins over a later active one, so the display stays at the point of failure, 2,
  // and not at 6.
  EXPECT_EQ(current_stage(inv), 2);
}

// --- Status lines and navigation ---

TEST(TuiModelStatus, Texts) {
  TuiModel model;
  model.apply_event(MonitorEvent::Dropped{3}, at(0));
  EXPECT_EQ(model.status_line, "Live TUI buffer dropped 3 event(s); persistent Dashboard traces remain authoritative");

  model.pairing_panel = PairingPanel{"srv", std::nullopt, "soon", id_of(9)};
  // A pairing event for another id must leave the panel open; only the id the panel waits for
  // closes it.
  model.apply_event(MonitorEvent::DevicePaired{id_of(8)}, at(0));
  EXPECT_TRUE(model.pairing_panel);
  model.apply_event(MonitorEvent::DevicePaired{id_of(9)}, at(0));
  EXPECT_FALSE(model.pairing_panel);
  EXPECT_EQ(model.status_line, "Device paired and connected");

  model.open_selected_agent();
  EXPECT_EQ(model.status_line, "No Agent is available yet");

  // An inventory agent can be opened without invocations, which is how the message below is
  // reached.
  model.apply_event(MonitorEvent::RouteInventory{{{"idle", "Idle", "p/d", {}, "idle"}}}, at(0));
  model.selected_agent = route_key("idle");
  model.open_selected_agent();
  model.open_selected_invocation();
  EXPECT_EQ(model.status_line, "This Agent has no invocations yet");

  model.apply_event(started("a", 1, 100), at(0));
  model.apply_event(stage(1, 1, 2, cli::observation_status::kActive), at(0));
  model.selected_agent = route_key("a");
  model.open_selected_agent();
  model.open_selected_invocation();
  // Points into the screen variant, so it may be used only while the inspector stays open;
  // navigate_back replaces that alternative.
  auto* inspector = std::get_if<screen::TraceInspector>(&model.screen);
  ASSERT_NE(inspector, nullptr);
  // Nothing is selected yet, which stands for the whole trace. Moving down by one then selects the
  // first observation.
  model.inspect_selected_observation();
  EXPECT_EQ(model.status_line, "Inspecting the complete Trace");
  model.move_observation_selection(1);
  model.inspect_selected_observation();
  EXPECT_EQ(model.status_line, "Inspecting the Load observation");
  // No observation has this id, so the text falls back to a general wording without a stage name.
  inspector->selected_item = TraceItem::of(id_of(77));
  model.inspect_selected_observation();
  EXPECT_EQ(model.status_line, "Inspecting the selected observation");

  model.search_text = "  x ";
  model.move_observation_selection(1);
  // The search text is trimmed before it appears in the message.
  EXPECT_EQ(model.status_line, "No Trace observations match x");

  // Going back retraces the path one screen at a time, from inspector to the same agent's detail
  // to the list, and clears the status line.
  model.navigate_back();
  EXPECT_EQ(model.screen, Screen(screen::AgentDetail{route_key("a")}));
  EXPECT_FALSE(model.status_line);
  model.navigate_back();
  EXPECT_TRUE(std::holds_alternative<screen::Agents>(model.screen));
}

}  // namespace tui_model_test
}  // namespace wexo::tui
