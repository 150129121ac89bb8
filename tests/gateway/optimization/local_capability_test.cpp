// Which configured providers the optimization capture treats as local model servers.
#include "gateway/optimization/local_capability.hpp"

#include "common/json/reader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wexo::optimization {
namespace local_capability_test {

// Supplies just what local_capability_group asks of a provider here, which is key(). The returned
// view points into name, so it stays valid only while this object lives; the tests keep it in a
// shared_ptr for that reason.
struct FakeProvider {
  std::string name;
  std::string_view key() const { return name; }
};

// The metadata argument is JSON text and must parse, because the result is unwrapped without a
// check. The text "null" is usable too and gives metadata that is no object.
runtime::AgentDefinition agent(const std::string& id, std::string_view metadata,
                               std::vector<std::string> capabilities = {"chat"}) {
  runtime::AgentDefinition a;
  a.id = id;
  a.name = "Agent " + id;
  a.provider = "local";
  a.capabilities = std::move(capabilities);
  a.metadata = json::read_json(metadata).value();
  return a;
}

LocalClassification classify(const std::vector<runtime::AgentDefinition>& agents) {
  std::vector<AgentRef> refs(agents.begin(), agents.end());
  return classify_local_provider(refs);
}

TEST(LocalCapability, ClassifiesByProviderType) {
  using Caps = std::vector<std::string>;
  struct Case {
    std::vector<runtime::AgentDefinition> agents;
    bool local;
    Caps capabilities;
  };
  // A known type decides alone: "llama" stays local even with a remote executionLocation. An
  // openai-compatible provider becomes local only through an agent whose executionLocation is
  // exactly "local", and that agent may be a different one from the agent naming the type. Both
  // members match case-sensitively, so "Llama" and "Local" do not count. A type that is not a
  // string, such as 5, is passed over and the next agent's type is used.
  const Case cases[] = {
      {{agent("1", R"({"localProviderType":"llama"})")}, true, {"chat", "embedding"}},
      {{agent("1", R"({"localProviderType":"llama","executionLocation":"remote"})")}, true, {"chat", "embedding"}},
      {{agent("1", R"({"localProviderType":"Llama"})")}, false, {}},
      {{agent("1", R"({"localProviderType":"local-whisper"})")}, true, {"transcription"}},
      {{agent("1", R"({"localProviderType":"openai-compatible"})")}, false, {}},
      {{agent("1", R"({"localProviderType":"openai-compatible"})"), agent("2", R"({"executionLocation":"local"})")},
       true,
       {"chat", "embedding"}},
      {{agent("1", R"({"localProviderType":"openai-compatible","executionLocation":"Local"})")}, false, {}},
      {{agent("1", R"({"localProviderType":5})"), agent("2", R"({"localProviderType":"llama"})")},
       true,
       {"chat", "embedding"}},
      {{agent("1", R"({})"), agent("2", "null")}, false, {}},
  };
  for (const auto& c : cases) {
    const LocalClassification result = classify(c.agents);
    EXPECT_EQ(result.local, c.local) << c.agents.front().metadata.dump();
    EXPECT_EQ(result.local_capabilities, c.capabilities) << c.agents.front().metadata.dump();
  }
  // Without a named type the optional is empty, while a named type is reported as written.
  EXPECT_FALSE(classify({agent("1", "{}")}).provider_type);
  EXPECT_EQ(classify({agent("1", R"({"localProviderType":"vllm"})")}).provider_type, "vllm");
}

TEST(LocalCapability, GroupsTheAgentsThatNameTheProvider) {
  const std::vector<runtime::AgentDefinition> agents = {
      agent("b", R"({"localProviderType":"llama"})", {"chat", "embedding"}), agent("a", "{}", {"chat"})};
  std::map<std::string, std::vector<AgentRef>, std::less<>> by_provider;
  // Agent b comes first on purpose: the display name follows this list's order, while the
  // collected ids come out sorted in a set.
  by_provider["ollama"] = {agents[0], agents[1]};
  const auto provider = std::make_shared<FakeProvider>(FakeProvider{"ollama"});
  const auto group = local_capability_group(provider, by_provider);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->provider_key, "ollama");
  EXPECT_EQ(group->display_name, "Agent b");
  EXPECT_EQ(group->classification.provider_type, "llama");
  EXPECT_TRUE(group->classification.local);
  EXPECT_EQ(group->agent_ids, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(group->capabilities, (std::set<std::string>{"chat", "embedding"}));
  EXPECT_EQ(group->provider, provider);

  // A key with an empty list still gives a group, named after the key itself. A key absent from
  // the map, such as "unnamed" below, gives no group.
  by_provider["empty"] = {};
  const auto empty = local_capability_group(std::make_shared<FakeProvider>(FakeProvider{"empty"}), by_provider);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->display_name, "empty");
  EXPECT_FALSE(empty->classification.local);

  EXPECT_FALSE(local_capability_group(std::make_shared<FakeProvider>(FakeProvider{"unnamed"}), by_provider));
}

}  // namespace local_capability_test
}  // namespace wexo::optimization
