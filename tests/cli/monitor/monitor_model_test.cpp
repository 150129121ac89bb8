// Monitor model records: roster entries from agent descriptors, the agent record's lookups and
// orders, the header counts, and the result label tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/monitor/agent_monitor.hpp"
#include "cli/monitor/monitor_agent.hpp"
#include "cli/monitor/result_labels.hpp"
#include "common/json/reader.hpp"

namespace wexo::cli {
namespace monitor_model_test {

// For valid JSON only; the parse result is unwrapped directly.
Json parse(std::string_view text) { return json::read_json(text).value(); }

struct Entry {
  std::string capability;
  std::string model;
};

// The expected model follows a chain: the string under models for the capability, then the shared
// model, then the agent id. The provider key likewise falls back to the agent id, and a list
// without any string capability yields one entry named "unknown".
TEST(MonitorAgentsFromDescriptor, OneEntryPerCapability) {
  struct Case {
    std::string name;
    std::string metadata;  // empty: no metadata (null)
    std::vector<Entry> expected;
    std::string provider_key;
    bool model_loaded;
  };
  // In the pointer case "a/b" descends from models into "a" and then "b", while "c~1d" is
  // unescaped to the single key "c/d". Where "chat" maps to 5, the value is not a string and there
  // is no shared model, so the agent id is used.
  const std::vector<Case> cases = {
      {"per-capability model, then the shared model",
       R"({"capabilities":["chat","embeddings"],"models":{"chat":"m1"},"model":"m0","providerKey":"p","modelLoaded":true})",
       {{"chat", "m1"}, {"embeddings", "m0"}},
       "p",
       true},
      {"no metadata", "", {{"unknown", "agent-1"}}, "agent-1", false},
      {"empty capability list", R"({"capabilities":[]})", {{"unknown", "agent-1"}}, "agent-1", false},
      {"numbers only", R"({"capabilities":[1,2],"model":"m0"})", {{"unknown", "m0"}}, "agent-1", false},
      {"non-strings skipped, other shapes absent",
       R"({"capabilities":["chat",3,"tts"],"models":{"chat":5,"tts":"voice"},"providerKey":7,"modelLoaded":"yes"})",
       {{"chat", "agent-1"}, {"tts", "voice"}},
       "agent-1",
       false},
      {"the capability is read as a JSON pointer path",
       R"({"capabilities":["a/b","c~1d"],"models":{"a":{"b":"nested"},"c/d":"escaped"}})",
       {{"a/b", "nested"}, {"c~1d", "escaped"}},
       "agent-1",
       false},
      {"capabilities that is not an array", R"({"capabilities":"chat"})", {{"unknown", "agent-1"}}, "agent-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty text is not valid JSON, so the case without metadata passes a null value instead of
    // going through the parser.
    protocol::AgentDescriptor descriptor{"agent-1", "Agent One", c.metadata.empty() ? Json() : parse(c.metadata)};
    const auto agents = monitor_agents_from_descriptor(descriptor);
    // Has to stop the test on a mismatch, because the loop indexes the expected list by the
    // position of the actual entry.
    ASSERT_EQ(agents.size(), c.expected.size());
    for (std::size_t i = 0; i < agents.size(); ++i) {
      EXPECT_EQ(agents[i].agent_id, "agent-1");
      EXPECT_EQ(agents[i].agent_name, "Agent One");
      EXPECT_EQ(agents[i].capability, c.expected[i].capability);
      EXPECT_EQ(agents[i].model, c.expected[i].model);
      EXPECT_EQ(agents[i].provider_key, c.provider_key);
      EXPECT_EQ(agents[i].model_loaded, c.model_loaded);
    }
  }
}

TEST(MonitorAgentsFromDescriptor, KeysJoinIdAndCapabilityWithNul) {
  AgentKeySet keys;
  collect_agent_keys(monitor_agents_from_descriptor({"a", "A", parse(R"({"capabilities":["chat","tts"]})")}), keys);
  EXPECT_EQ(keys.size(), 2u);
  // The length is explicit because the literal contains a NUL; without it the string would end
  // after "a". 1 + 1 + 4 = 6 characters.
  EXPECT_TRUE(keys.contains(std::string("a\0chat", 6)));
  EXPECT_TRUE(keys.contains(composite_key("a", "tts")));
}

Uuid id_of(std::uint8_t first, std::uint8_t last = 0) {
  Uuid::Octets bytes{};
  bytes[0] = first;
  bytes[15] = last;
  return Uuid(bytes);
}

// Start time and seen time are set independently, so a test can put them in opposite orders and
// show which of the two a lookup uses.
InvocationMonitor invocation(std::uint8_t id, std::uint64_t started_at_ms, std::uint8_t status,
                             std::string capability = "chat", int seen_ms = 0) {
  InvocationMonitor out;
  out.invocation_id = id_of(id);
  out.started_at_ms = started_at_ms;
  out.status = status;
  out.capability = std::move(capability);
  out.seen_at = SteadyInstant{} + std::chrono::milliseconds(seen_ms);
  return out;
}

AgentMonitor agent(std::string name, std::string capability = "chat") {
  // Braced initializers are evaluated left to right, so "id-" + name is built before name is moved
  // from. Swapping the two would leave the id without its name.
  return AgentMonitor(MonitorAgent{"id-" + name, std::move(name), "p", std::move(capability), "m", true});
}

void add_running(AgentMonitor& a, InvocationMonitor inv) {
  // The id is copied out first, so the map key does not depend on a record that is being moved.
  const Uuid id = inv.invocation_id;
  a.running.emplace(id, std::move(inv));
}

TEST(AgentMonitor, NewFromRosterEntry) {
  const AgentMonitor a(MonitorAgent{"id-1", "One", "prov", "chat", "m1", true});
  EXPECT_EQ(a.key, composite_key("id-1", "chat"));
  EXPECT_EQ(a.initial_agent_id, "id-1");
  EXPECT_EQ(a.capabilities, std::vector<std::string>{"chat"});
  EXPECT_EQ(a.activity, 0u);
  EXPECT_TRUE(a.configured);
  EXPECT_FALSE(a.host_metrics);
  // An entry straight from the roster is configured but not yet listed: it has no invocations and
  // still carries its initial id.
  EXPECT_FALSE(a.is_listed());
  EXPECT_EQ(a.current_invocation(), nullptr);
  EXPECT_EQ(a.current_status(), invocation_status::kUnknown);
}

TEST(AgentMonitor, ListedAndCounted) {
  AgentMap agents;
  agents.emplace("idle", agent("idle"));
  // An unlisted agent adds to no field, not even to the total.
  EXPECT_EQ(agent_status_counts(agents), AgentStatusCounts{});

  // The id now differs from the initial one, which is enough to list the agent. It has no
  // invocation, so it adds 1 to the first field, the total, and 1 to the last.
  agents.at("idle").agent_id = "renamed";
  EXPECT_EQ(agent_status_counts(agents), (AgentStatusCounts{1, 0, 0, 0, 0, 1}));

  AgentMonitor mixed = agent("mixed");
  add_running(mixed, invocation(1, 100, invocation_status::kRunning));
  // Both finished records started later than the running one, so a choice by start time alone
  // would not give kRunning.
  mixed.finished.push_front(invocation(2, 200, invocation_status::kFailed));
  mixed.finished.push_front(invocation(3, 300, invocation_status::kPass));
  EXPECT_EQ(mixed.current_status(), invocation_status::kRunning);  // running wins over newer finished
  agents.emplace("mixed", std::move(mixed));

  for (const auto& [name, status] :
       std::vector<std::pair<std::string, std::uint8_t>>{{"pass", invocation_status::kPass},
                                                         {"failed", invocation_status::kFailed},
                                                         {"timeout", invocation_status::kTimeout},
                                                         {"skipped", invocation_status::kSkipped}}) {
    AgentMonitor a = agent(name);
    a.finished.push_front(invocation(9, 1, status));
    agents.emplace(name, std::move(a));
  }
  // Six agents are listed: mixed, pass, failed and timeout fill one middle field each, while
  // skipped and the renamed idle one share the last. 1 + 1 + 1 + 1 + 2 = 6.
  EXPECT_EQ(agent_status_counts(agents), (AgentStatusCounts{6, 1, 1, 1, 1, 2}));
}

TEST(AgentMonitor, Lookups) {
  AgentMonitor a = agent("a");
  // The running records differ in both times: 1, 2 and 3 start at 100, 500 and 900 but are seen at
  // 30, 10 and 20. Record 3 has the latest start, so the lookup of the current invocation returns
  // 2 only if it goes by the seen time.
  add_running(a, invocation(1, 100, invocation_status::kRunning, "chat", 30));
  add_running(a, invocation(2, 500, invocation_status::kRunning, "chat", 10));
  add_running(a, invocation(3, 900, invocation_status::kRunning, "tts", 20));
  // New records go to the front, so the front of finished is the newest; the "embed" lookup must
  // return 5, not 4.
  a.finished.push_front(invocation(4, 50, invocation_status::kPass, "embed"));
  a.finished.push_front(invocation(5, 60, invocation_status::kFailed, "embed"));

  EXPECT_EQ(a.find_invocation_by_capability("chat")->invocation_id, id_of(2));   // greater started_at_ms
  EXPECT_EQ(a.find_invocation_by_capability("embed")->invocation_id, id_of(5));  // newest finished
  // Capabilities are matched with case, unlike agent names in the ordering below.
  EXPECT_EQ(a.find_invocation_by_capability("Chat"), nullptr);
  EXPECT_EQ(a.current_invocation()->invocation_id, id_of(2));  // seen first
  EXPECT_EQ(a.find_invocation(id_of(4))->status, invocation_status::kPass);
  EXPECT_EQ(a.find_invocation(id_of(6)), nullptr);

  AgentMap agents;
  // Stores a copy under the agent's own key, so a stays usable for the comparison.
  agents.emplace(a.key, a);
  EXPECT_EQ(find_agent_invocation(agents, a.key, id_of(3))->capability, "tts");
  // An unknown agent key gives a null pointer, just as an unknown invocation id does.
  EXPECT_EQ(find_agent_invocation(agents, "missing", id_of(3)), nullptr);
}

TEST(AgentMonitor, SortedInvocationsNewestFirstThenIdBytes) {
  AgentMonitor a = agent("a");
  // Running and finished records are mixed and added out of order, so neither the container nor
  // the insertion order can produce the expected list. Record 3 leads with start 200; the three
  // that start at 100 follow by ascending id, whichever container they come from.
  add_running(a, invocation(2, 100, invocation_status::kRunning));
  a.finished.push_front(invocation(1, 100, invocation_status::kPass));
  a.finished.push_front(invocation(3, 200, invocation_status::kPass));
  add_running(a, invocation(0, 100, invocation_status::kRunning));
  std::vector<Uuid> order;
  for (const InvocationMonitor* inv : a.sorted_invocations()) order.push_back(inv->invocation_id);
  EXPECT_EQ(order, (std::vector<Uuid>{id_of(3), id_of(0), id_of(1), id_of(2)}));
}

TEST(AgentMonitor, NameOrder) {
  EXPECT_TRUE(compare_agents(agent("Alpha"), agent("beta")) < 0);
  EXPECT_TRUE(compare_agents(agent("beta"), agent("Alpha")) > 0);
  // Equal names are decided by capability, this time with case: 'C' sorts before 'c'.
  EXPECT_TRUE(compare_agents(agent("same", "Chat"), agent("same", "chat")) < 0);
  EXPECT_TRUE(compare_agents(agent("ab"), agent("ABC")) < 0);  // a proper prefix first
  // The ids "id-X" and "id-x" differ, yet the result is equal, so the order rests on name and
  // capability alone.
  EXPECT_TRUE(compare_agents(agent("X", "c"), agent("x", "c")) == 0);
}

// The codes are passed as plain numbers, so moving an entry within a table breaks a check here
// even if its text is unchanged.
TEST(ResultLabels, Tables) {
  EXPECT_EQ(invocation_outcome_json(4), Json("preflightFailed"));
  EXPECT_EQ(invocation_outcome_json(0), Json("delivered"));
  EXPECT_EQ(observation_status_json(0), Json("active"));
  EXPECT_EQ(observation_status_json(3), Json("skipped"));
  EXPECT_EQ(feedback_event_json(2), Json("framePresented"));
  EXPECT_EQ(feedback_event_json(0), Json("outputAccepted"));
  EXPECT_EQ(feedback_outcome_json(3), Json("notApplicable"));
  EXPECT_EQ(feedback_outcome_json(1), Json("fail"));
  // Codes 9, 10 and 11 are neighbours with different texts, so a table shifted by one position
  // fails here.
  EXPECT_EQ(feedback_stage_failed_label(10), "Action failed");
  EXPECT_EQ(feedback_stage_failed_label(9), "App accepted failed");
  EXPECT_EQ(feedback_stage_failed_label(11), "Frame failed");
}

}  // namespace monitor_model_test
}  // namespace wexo::cli
