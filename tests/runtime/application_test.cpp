/*
 * Exercises how a RuntimeApplication stores providers, agents and endpoints, and how applying a
 * manifest swaps the agents and endpoints in one step. Each test builds a runtime, changes it
 * through the register calls or apply_manifest, compares the resulting error text through outcome,
 * and then inspects a copy of the registry. The order of setup matters: an agent is refused until
 * its provider is registered, and an endpoint until its agent is. The failure tables also pin the
 * order of checks and that a refused call leaves the stored entries alone.
 */
#include "runtime/application.hpp"
#include "tests/runtime/runtime_fakes.hpp"
#include "tests/support/runtime_manifests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wexo::runtime {
namespace application_test {

using testing::FakeProvider;

RuntimeApplication runtime_for(std::string_view project_id = "p1") {
  auto runtime = RuntimeApplication::create(project_id);
  // The message is only evaluated when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(runtime.has_value()) << runtime.error();
  return std::move(runtime).value();
}

// Each call makes a separate instance, so tests can tell two providers with equal capabilities
// apart by pointer.
std::shared_ptr<FakeProvider> chat_provider() { return std::make_shared<FakeProvider>(std::set<std::string>{"chat"}); }

// Copies the three maps inside the read callback, so a test can look at them after the read has
// ended. The copied provider map shares ownership of the providers, which raises their use counts
// for as long as the copy lives.
RuntimeRegistry registry_copy(const RuntimeApplication& runtime) {
  return runtime.state()
      .registry.read([](const RuntimeRegistry& r) {
                 return RuntimeRegistry{r.providers, r.agents, r.endpoints};
               })
      .value();
}

// Callers compare the whole list, so a surplus entry fails a test just as a missing one does. The
// order is the map's own iteration order.
std::vector<std::string> keys(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// Maps success to a text of its own, so a table case that unexpectedly succeeds shows up as a
// mismatch with "(ok)" and error() is never called on a success.
std::string outcome(const Result<void, RuntimeError>& result) {
  return result.has_value() ? std::string("(ok)") : result.error().message();
}

// The accepted id uses both letter cases, digits and the four marks . : _ - together; a single
// space is enough for a refusal.
TEST(RuntimeRegistry, CreateChecksTheProjectId) {
  auto runtime = RuntimeApplication::create("Az09.:_-");
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(runtime->project_id(), "Az09.:_-");
  // There are two layers here: value() unwraps the result of the read, and the optional inside
  // stays empty until a manifest has been applied.
  EXPECT_EQ(runtime->current_manifest().value(), std::nullopt);
  auto refused = RuntimeApplication::create("my project");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), invalid_definition("project must be a portable identifier"));
}

TEST(RuntimeRegistry, ProvidersAreReplacedById) {
  RuntimeApplication runtime = runtime_for();
  auto first = chat_provider();
  auto second = chat_provider();
  ASSERT_TRUE(runtime.register_provider("p", first).has_value());
  ASSERT_TRUE(runtime.register_provider("p", second).has_value());
  EXPECT_EQ(registry_copy(runtime).providers.at("p"), second);
  // The registry copy made for the previous check is a temporary and is already gone, so a count
  // of 1 means the local variable is the last owner.
  EXPECT_EQ(first.use_count(), 1) << "the runtime let go of the replaced provider";
  // Ids are not trimmed: the leading space makes this one invalid, whereas capabilities are
  // trimmed before they are checked.
  EXPECT_EQ(outcome(runtime.register_provider(" p", chat_provider())),
            "invalid runtime definition: provider must be a portable identifier");
  EXPECT_EQ(keys(registry_copy(runtime).providers), (std::vector<std::string>{"p"}));
}

TEST(RuntimeRegistry, AgentCapabilitiesAreNormalised) {
  RuntimeApplication runtime = runtime_for();
  ASSERT_TRUE(runtime.register_provider("p", chat_provider()).has_value());
  // Three entries become two: " Chat" is trimmed and folded to "chat", which then collapses with
  // the second entry. "Embeddings" is accepted although the provider was built with "chat" alone.
  ASSERT_TRUE(runtime.register_agent({"a", "Agent", "p", {" Chat", "chat", "Embeddings"}, Json(nullptr)}).has_value());
  EXPECT_EQ(registry_copy(runtime).agents.at("a").capabilities, (std::vector<std::string>{"chat", "embeddings"}));

  // U+3000 and a tab around, sorted after the fold.
  ASSERT_TRUE(runtime.register_agent({"b", "B", "p", {"\xE3\x80\x80Zeta\t", "alpha"}, Json(nullptr)}).has_value());
  // Sorting has to follow the case fold. In byte order "Zeta" comes before "alpha", so sorting
  // first would have left zeta in front.
  EXPECT_EQ(registry_copy(runtime).agents.at("b").capabilities, (std::vector<std::string>{"alpha", "zeta"}));
}

TEST(RuntimeRegistry, AgentRegistrationFailures) {
  RuntimeApplication runtime = runtime_for();
  ASSERT_TRUE(runtime.register_provider("p", chat_provider()).has_value());
  // Malformed definitions carry this prefix; a well-formed definition that names an unknown
  // provider gets a message without it.
  const std::string invalid = "invalid runtime definition: ";
  struct Case {
    const char* what;
    AgentDefinition agent;
    std::string expected;
  };
  // The "id before provider" case has two faults, an empty id and an empty provider, and so fixes
  // which one is reported. The blank name consists of a space, a no-break space and a tab, so the
  // blank check has to know more than ASCII whitespace.
  const Case cases[] = {
      {"id", {"a b", "A", "p", {"chat"}, Json()}, invalid + "agent must be a portable identifier"},
      {"provider id", {"a", "A", "", {"chat"}, Json()}, invalid + "provider must be a portable identifier"},
      {"id before provider", {"", "A", "", {"chat"}, Json()}, invalid + "agent must be a portable identifier"},
      {"blank name",
       {"a", " \xC2\xA0\t", "p", {"chat"}, Json()},
       invalid + "agent name and at least one capability are required"},
      {"no capability", {"a", "A", "p", {}, Json()}, invalid + "agent name and at least one capability are required"},
      {"blank capability",
       {"a", "A", "p", {"chat", "   "}, Json()},
       invalid + "capability must be a portable identifier"},
      {"capability with a slash",
       {"a", "A", "p", {"chat/x"}, Json()},
       invalid + "capability must be a portable identifier"},
      {"provider not registered", {"a", "A", "q", {"chat"}, Json()}, "provider q is not registered"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(runtime.register_agent(c.agent)), c.expected) << c.what;
  }
  EXPECT_TRUE(registry_copy(runtime).agents.empty());

  // Registering q turns the last refusal of the table into a success, which shows that the missing
  // provider was its only fault.
  ASSERT_TRUE(runtime.register_provider("q", chat_provider()).has_value());
  EXPECT_EQ(outcome(runtime.register_agent({"a", "A", "q", {"chat"}, Json()})), "(ok)");
}

TEST(RuntimeRegistry, AgentKeepsNameAndMetadataAndIsReplaced) {
  RuntimeApplication runtime = runtime_for();
  ASSERT_TRUE(runtime.register_provider("p", chat_provider()).has_value());
  // The key "token" is there to show that registration stores metadata without objecting to what
  // it contains.
  Json metadata = Json::object({{"token", "not examined"}});
  ASSERT_TRUE(runtime.register_agent({"a", "  Name  ", "p", {"chat"}, metadata}).has_value());
  // "vision" is not among the provider's capabilities, yet this succeeds: registering an agent
  // does not compare its list with the provider. The new entry replaces the whole old one,
  // capabilities included, with no merging.
  ASSERT_TRUE(runtime.register_agent({"a", "Second", "p", {"vision"}, Json()}).has_value());
  const AgentDefinition stored = registry_copy(runtime).agents.at("a");
  EXPECT_EQ(stored.name, "Second");
  EXPECT_EQ(stored.capabilities, (std::vector<std::string>{"vision"}));
  ASSERT_TRUE(runtime.register_agent({"a", "  Name  ", "p", {"chat"}, metadata}).has_value());
  // The spaces around the name survive. Trimming serves only to decide whether a name is blank,
  // and the stored text is what the caller passed.
  EXPECT_EQ(registry_copy(runtime).agents.at("a"), (AgentDefinition{"a", "  Name  ", "p", {"chat"}, metadata}));
}

TEST(RuntimeRegistry, EndpointRegistration) {
  RuntimeApplication runtime = runtime_for();
  ASSERT_TRUE(runtime.register_provider("p", chat_provider()).has_value());
  ASSERT_TRUE(runtime.register_agent({"a", "A", "p", {"chat"}, Json()}).has_value());
  // 900000 is the largest timeout accepted, and " CHAT " is stored as "chat", by the same
  // normalisation that agents get.
  ASSERT_TRUE(runtime.register_endpoint({"e", "a", " CHAT ", 900000}).has_value());
  EXPECT_EQ(registry_copy(runtime).endpoints.at("e"), (EndpointDefinition{"e", "a", "chat", 900000}));

  const std::string invalid = "invalid runtime definition: ";
  struct Case {
    const char* what;
    EndpointDefinition endpoint;
    std::string expected;
  };
  // The case with agent x and timeout 900001 has two faults and shows that the range is checked
  // before the agent is looked up. In the last case the message carries the folded name,
  // "embeddings", and the agent's provider p rather than the agent.
  const Case cases[] = {
      {"name", {"e 1", "a", "chat", 1}, invalid + "endpoint must be a portable identifier"},
      {"agent id", {"e", "a b", "chat", 1}, invalid + "agent must be a portable identifier"},
      {"capability", {"e", "a", " ", 1}, invalid + "capability must be a portable identifier"},
      {"timeout 0", {"e", "a", "chat", 0}, invalid + "endpoint timeout must be between 1 and 900000 ms"},
      {"timeout 900001", {"e", "a", "chat", 900001}, invalid + "endpoint timeout must be between 1 and 900000 ms"},
      {"timeout before the agent lookup",
       {"e", "x", "chat", 900001},
       invalid + "endpoint timeout must be between 1 and 900000 ms"},
      {"agent not registered", {"e", "x", "chat", 1}, "agent x is not registered"},
      {"capability the agent lacks", {"e", "a", "Embeddings", 1}, "provider p does not support capability embeddings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(runtime.register_endpoint(c.endpoint)), c.expected) << c.what;
  }
  // The failing cases that reuse the name e could have overwritten the stored endpoint; the
  // surviving 900000 shows that none did.
  EXPECT_EQ(registry_copy(runtime).endpoints.at("e").timeout_ms, 900000u) << "failures change nothing";
  // 1 is the smallest timeout accepted, and registering the same name again replaces the endpoint.
  ASSERT_TRUE(runtime.register_endpoint({"e", "a", "chat", 1}).has_value());
  EXPECT_EQ(registry_copy(runtime).endpoints.at("e").timeout_ms, 1u);
}

// Starts each test from a registry that holds more than the small manifest does: a second
// provider, an extra agent "old" and an extra endpoint "kept-agent". Whatever a manifest removes
// or keeps is therefore visible. The members are initialised before SetUp runs, so it can register
// the provider directly.
class ApplyManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.register_provider("p", provider).has_value());
    ASSERT_TRUE(runtime.register_provider("other", chat_provider()).has_value());
    ASSERT_TRUE(runtime.register_agent({"a", "A", "p", {"chat"}, Json()}).has_value());
    ASSERT_TRUE(runtime.register_agent({"old", "Old", "p", {"chat"}, Json()}).has_value());
    ASSERT_TRUE(runtime.register_endpoint({"e", "a", "chat", 5}).has_value());
    ASSERT_TRUE(runtime.register_endpoint({"kept-agent", "a", "chat", 5}).has_value());
  }

  // Compares the registry with the SetUp state and the active manifest with `before`. The timeout
  // of 5 is the marker that e is still the registered endpoint and not the manifest's.
  void expect_unchanged() {
    const RuntimeRegistry registry = registry_copy(runtime);
    EXPECT_EQ(keys(registry.agents), (std::vector<std::string>{"a", "old"}));
    EXPECT_EQ(keys(registry.endpoints), (std::vector<std::string>{"e", "kept-agent"}));
    EXPECT_EQ(registry.endpoints.at("e").timeout_ms, 5u);
    EXPECT_EQ(runtime.current_manifest().value(), before);
  }

  RuntimeApplication runtime = runtime_for();
  std::shared_ptr<FakeProvider> provider = chat_provider();
  // Empty stands for "no manifest applied yet"; a test that applies one first has to set this
  // before it calls expect_unchanged.
  std::optional<RuntimeManifest> before;
};

TEST_F(ApplyManifest, ReplacesAgentsAndEndpointsAndKeepsProviders) {
  RuntimeManifest manifest = wexo::testing::small_manifest();
  // 777 differs from the 5 set in SetUp, so the later check can tell a replaced endpoint from an
  // untouched one.
  manifest.endpoints[0].timeout_ms = 777;
  ASSERT_TRUE(runtime.apply_manifest(manifest).has_value());
  const RuntimeRegistry registry = registry_copy(runtime);
  EXPECT_EQ(keys(registry.agents), (std::vector<std::string>{"a"}));
  EXPECT_EQ(keys(registry.endpoints), (std::vector<std::string>{"e"})) << "kept-agent is gone although agent a stays";
  EXPECT_EQ(registry.endpoints.at("e").timeout_ms, 777u);
  EXPECT_EQ(registry.agents.at("a"), manifest.agents[0]);
  EXPECT_EQ(keys(registry.providers), (std::vector<std::string>{"other", "p"}));
  EXPECT_EQ(registry.providers.at("p"), provider);
  EXPECT_EQ(runtime.current_manifest().value(), manifest);
}

TEST_F(ApplyManifest, UsesManifestNamesAsTheyAre) {
  RuntimeManifest manifest = wexo::testing::small_manifest();
  // The provider entry asks for "chat" alone while the agent lists "zeta" and "alpha" too.
  // Applying still succeeds, so the provider is held to its own entry in the manifest and not to
  // the agents' lists.
  manifest.providers[0].capabilities = {"chat"};
  manifest.agents[0].capabilities = {"zeta", "chat", "alpha"};
  manifest.endpoints[0].capability = "zeta";
  ASSERT_TRUE(runtime.apply_manifest(manifest).has_value());
  // The order stays zeta, chat, alpha: unlike register_agent, apply_manifest does not sort.
  EXPECT_EQ(registry_copy(runtime).agents.at("a").capabilities, (std::vector<std::string>{"zeta", "chat", "alpha"}));
}

TEST_F(ApplyManifest, FailuresLeaveEverythingAsItWas) {
  ASSERT_TRUE(runtime.apply_manifest(wexo::testing::small_manifest()).has_value());
  // Puts back the entries that the successful apply removed, and sets e to 5 again. A failing
  // apply that still replaced the registry would then be caught by expect_unchanged.
  ASSERT_TRUE(runtime.register_agent({"old", "Old", "p", {"chat"}, Json()}).has_value());
  ASSERT_TRUE(runtime.register_endpoint({"e", "a", "chat", 5}).has_value());
  ASSERT_TRUE(runtime.register_endpoint({"kept-agent", "a", "chat", 5}).has_value());
  // The active manifest remains the one applied, even though the registrations above have since
  // moved the registry away from it.
  before = wexo::testing::small_manifest();

  struct Case {
    const char* what;
    std::function<void(RuntimeManifest&)> edit;
    std::string expected;
  };
  const Case cases[] = {
      {"invalid manifest", [](RuntimeManifest& m) { m.schema_version = 2; },
       "invalid runtime definition: unsupported runtime manifest schema version 2"},
      {"another project", [](RuntimeManifest& m) { m.project_id = "p2"; },
       "invalid runtime definition: project settings belong to another project"},
      {"provider not registered",
       [](RuntimeManifest& m) {
         // Both ids change together so that the agent still points at a provider the manifest
         // lists, leaving the missing registration as the fault.
         m.providers[0].id = "missing";
         m.agents[0].provider = "missing";
       },
       "provider missing is not registered"},
      {"capability the provider does not support",
       [](RuntimeManifest& m) {
         // "chat" passes and the second entry is refused, so the check has to go through the list
         // beyond its first capability.
         m.providers[0].capabilities = {"chat", "embeddings"};
       },
       "provider p does not support capability embeddings"},
  };
  for (const Case& c : cases) {
    RuntimeManifest manifest = wexo::testing::small_manifest();
    c.edit(manifest);
    EXPECT_EQ(outcome(runtime.apply_manifest(manifest)), c.expected) << c.what;
    expect_unchanged();
  }
}

TEST_F(ApplyManifest, ProviderIsAskedForEachRequiredCapability) {
  auto everything = std::make_shared<FakeProvider>(std::set<std::string>{}, true);
  // Takes the place of the fixture's provider under the same id, so the questions are counted on
  // this object.
  ASSERT_TRUE(runtime.register_provider("p", everything).has_value());
  RuntimeManifest manifest = wexo::testing::small_manifest();
  manifest.providers[0].capabilities = {"chat", "embeddings", "speech"};
  ASSERT_TRUE(runtime.apply_manifest(manifest).has_value());
  EXPECT_EQ(everything->questions.load(), 3);
}

TEST_F(ApplyManifest, ProviderThatThrowsPoisonsTheRegistry) {
  // The registry shares this object, so setting the flag here changes the behaviour of the
  // provider already registered as p.
  provider->throw_on_question = true;
  // The exception passes through apply_manifest to the caller instead of becoming an error result.
  EXPECT_THROW((void)runtime.apply_manifest(wexo::testing::small_manifest()), std::runtime_error);
  // This agent would be valid otherwise; the internal error comes from the registry having been
  // poisoned by the exception.
  EXPECT_EQ(runtime.register_agent({"x", "X", "p", {"chat"}, Json()}).error(), RuntimeError::Internal());
  EXPECT_EQ(runtime.register_provider("q", chat_provider()).error(), RuntimeError::Internal());
  // The test leaves throw_on_question set, so getting an error and no exception shows that the
  // call stops before it asks the provider.
  EXPECT_EQ(runtime.apply_manifest(wexo::testing::small_manifest()).error(), RuntimeError::Internal());
  EXPECT_EQ(runtime.current_manifest().value(), std::nullopt) << "the active-manifest slot has its own lock";
}

}  // namespace application_test
}  // namespace wexo::runtime
