// Stale-entry filters and the search of the terminal UI's agents table.
#include "cli/tui/agent_filters.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

namespace wexo::tui {
namespace {

struct FakeAgent {
  std::string key;
  std::string gateway_id;
  std::string display_name;
  std::string detail_text_a;
  std::string detail_text_b;
  std::deque<int> finished;
  std::map<std::string, int> running;
  bool listed = false;
};

const std::string kKey = std::string("gw-1") + '\0' + "agent-1";

FakeAgent idle_agent() { return FakeAgent{kKey, "gw-1", "Agent", "", "", {}, {}, false}; }

TEST(AgentFilters, StaleAfterAgentList) {
  const AgentKeySet roster = {kKey};
  FakeAgent agent = idle_agent();
  EXPECT_TRUE(is_stale_after_agent_list(kKey, agent, AgentKeySet{}));
  EXPECT_FALSE(is_stale_after_agent_list(kKey, agent, roster));
  agent.listed = true;
  EXPECT_FALSE(is_stale_after_agent_list(kKey, agent, AgentKeySet{}));
  agent.listed = false;
  agent.finished.push_back(1);
  EXPECT_FALSE(is_stale_after_agent_list(kKey, agent, AgentKeySet{}));
}

TEST(AgentFilters, StaleAfterRoster) {
  FakeAgent agent = idle_agent();
  agent.listed = true;  // not consulted
  EXPECT_TRUE(is_stale_after_roster(kKey, agent, AgentKeySet{}, AgentKeySet{}));
  EXPECT_FALSE(is_stale_after_roster(kKey, agent, AgentKeySet{kKey}, AgentKeySet{}));
  EXPECT_FALSE(is_stale_after_roster(kKey, agent, AgentKeySet{}, AgentKeySet{kKey}));
  // The map key decides, not the entry's own key.
  EXPECT_TRUE(is_stale_after_roster("other", agent, AgentKeySet{kKey}, AgentKeySet{kKey}));
}

TEST(AgentFilters, IdleUnlistedAgentUsesItsOwnKey) {
  FakeAgent agent = idle_agent();
  EXPECT_TRUE(is_idle_unlisted_agent(agent, AgentKeySet{}, AgentKeySet{}));
  EXPECT_FALSE(is_idle_unlisted_agent(agent, AgentKeySet{kKey}, AgentKeySet{}));
  EXPECT_FALSE(is_idle_unlisted_agent(agent, AgentKeySet{}, AgentKeySet{kKey}));
}

TEST(AgentFilters, AnyRunningInvocationSurvivesAllThree) {
  FakeAgent agent = idle_agent();
  agent.running.emplace("inv-1", 1);
  EXPECT_FALSE(is_stale_after_agent_list(kKey, agent, AgentKeySet{}));
  EXPECT_FALSE(is_stale_after_roster(kKey, agent, AgentKeySet{}, AgentKeySet{}));
  EXPECT_FALSE(is_idle_unlisted_agent(agent, AgentKeySet{}, AgentKeySet{}));
}

TEST(AgentSearch, MatchesFieldsWithAsciiFolding) {
  FakeAgent agent = idle_agent();
  agent.display_name = "LLAMA Chat";
  agent.gateway_id = "Gateway-East";
  agent.detail_text_a = "Provider OLLAMA";
  agent.detail_text_b = "Modèle Éclair";
  struct Case {
    std::string search;
    bool matches;
  };
  const Case cases[] = {
      {"", true},
      {"llama chat", true},
      {"gateway-east", true},
      {"provider ollama", true},
      {"modèle", true},
      {"éclair", false},  // non-ASCII letters are not folded
      {"Éclair", true},   // ... but match as stored
      {"LLAMA", false},   // the caller lowers the search text
      {"chat provider", false},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_matches_search(c.search, agent), c.matches) << c.search;
}

}  // namespace
}  // namespace wexo::tui
