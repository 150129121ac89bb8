// rebuild_manifest_agent: which agent stands for the profile, which provider serves it, what its
// metadata becomes, and the refusals.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/profiles/manifest_agent_rewrite.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/provider_connection_rows.hpp"

namespace wexo::server::api {
namespace manifest_agent_rewrite_test {

// Text that does not parse fails the test here without stopping it: the caller goes on with a
// default Json, so later expectations can fail as a result of this one.
Json parse(const std::string& text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// Providers "p" and "q"; agents "a" (on p) and "support" (the profile's slug, on p, with a stale
// generation left by an earlier release).
runtime::RuntimeManifest manifest() {
  // The order of the pushes matters, since tests reach "q" as providers[1] and "support" as
  // agents[1]. A call builds a fresh value, so a test can compare a rewritten manifest with an
  // untouched one.
  runtime::RuntimeManifest m;
  m.schema_version = 1;
  m.project_id = "demo";
  // The provider's maxTokens of 64 differs from the 9 left on "support" below, so a test can tell
  // a setting taken from "p" from one that was merely left in place.
  m.providers.push_back({"p", "openai-compatible", {"chat"}, parse(R"({"generation":{"maxTokens":64}})"), {}});
  m.providers.push_back({"q", "openai-compatible", {"chat"}, Json(nullptr), {}});
  m.agents.push_back({"a", "Agent A", "p", {"chat"}, parse(R"({"keep":1})")});
  m.agents.push_back({"support", "Support", "p", {"chat"}, parse(R"({"generation":{"maxTokens":9},"keep":2})")});
  // The endpoint points at "a", not at the agent the default profile rewrites; the whole-manifest
  // comparison in the first test shows that it stays as it is.
  m.endpoints.push_back({"e", "a", "chat", 30000});
  return m;
}

// Holds the inputs of one rewrite. A test changes the version, capabilities or connections it
// cares about and calls rewrite(), which reads whatever the members hold at that moment. By
// default there are no capabilities and no connections.
class ManifestAgentRewrite : public ::testing::Test {
 protected:
  ManifestAgentRewrite() {
    profile_.id = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
    profile_.slug = "support";
    version_.id = Uuid::parse("22222222-2222-4222-8222-222222222222").value();
    version_.profile_id = profile_.id;
    version_.version_number = 3;
    version_.persona = parse(R"({"system":"be kind"})");
    // With empty runtime settings no resource id is given, so the agent is found by the slug
    // "support".
    version_.runtime = Json::object();
    version_.source = Json::object();
    version_.content_hash = "sha256:abc";
  }
  // No creation time is set and the id is random, so a row's place in capabilities_ is what makes
  // it the older one.
  db::ProfileCapabilityRow capability(const std::string& kind, const std::string& provider_key) const {
    db::ProfileCapabilityRow row;
    row.id = Uuid::new_v4();
    row.profile_version_id = version_.id;
    row.kind = kind;
    row.provider_key = provider_key;
    return row;
  }
  static db::ProviderConnectionRow connection(const std::string& key, const std::string& type,
                                              const std::string& config) {
    db::ProviderConnectionRow row;
    row.id = Uuid::new_v4();
    row.provider_key = key;
    row.provider_type = type;
    row.config = parse(config);
    return row;
  }
  // The default argument is evaluated at each call, so a plain rewrite() starts from a fresh
  // manifest. Passing an earlier result instead applies the version a second time.
  Result<runtime::RuntimeManifest, ApiError> rewrite(runtime::RuntimeManifest m = manifest()) const {
    return rebuild_manifest_agent(std::move(m), profile_, version_, capabilities_, connections_);
  }
  // Returns a reference into m, so the manifest must outlive it: call this on a named result, not
  // on a temporary that ends with the statement. An unknown id throws, which gtest reports as a
  // failure of the running test.
  static const runtime::AgentDefinition& agent(const runtime::RuntimeManifest& m, const std::string& id) {
    for (const runtime::AgentDefinition& a : m.agents) {
      if (a.id == id) return a;
    }
    throw std::runtime_error("no agent " + id);
  }

  db::AgentProfileRow profile_;
  db::ProfileVersionRow version_;
  std::vector<db::ProfileCapabilityRow> capabilities_;
  std::vector<db::ProviderConnectionRow> connections_;
};

TEST_F(ManifestAgentRewrite, WritesPersonaAndIdentityAndKeepsTheRestOfTheManifest) {
  auto rewritten = rewrite();
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().display();
  const runtime::AgentDefinition& support = agent(*rewritten, "support");
  // The text is compared whole, with its keys in sorted order. "keep" survives, while the stale
  // generation with maxTokens 9 is gone, because neither the version nor a chat capability
  // supplies one.
  EXPECT_EQ(json::write_json(support.metadata),
            R"({"agentProfile":{"contentHash":"sha256:abc","id":"11111111-1111-4111-8111-111111111111",)"
            R"("versionId":"22222222-2222-4222-8222-222222222222","versionNumber":3},"keep":2,)"
            R"("persona":{"system":"be kind"}})");
  EXPECT_EQ(support.provider, "p");
  // A fresh manifest with just agents[1] swapped in must equal the result, so a change to a
  // provider, to the endpoint or to agent "a" would show up here.
  runtime::RuntimeManifest expected = manifest();
  expected.agents[1] = support;
  EXPECT_TRUE(*rewritten == expected);

  // The same version applied again gives the same text.
  auto twice = rewrite(*rewritten);
  ASSERT_TRUE(twice.has_value()) << twice.error().display();
  // Equal hashes mean that the second run added nothing to the metadata the first one wrote, such
  // as a nested or repeated "agentProfile".
  EXPECT_EQ(twice->content_hash().value(), rewritten->content_hash().value());
}

TEST_F(ManifestAgentRewrite, TheRuntimeResourceIdChoosesTheAgent) {
  struct Case {
    std::string runtime;
    std::string source;
    std::string chosen;
  };
  // The id is trimmed, so "  a  " selects "a". A blank id, a number, or runtime settings that are
  // an array fall back to the slug and are not errors.
  const std::vector<Case> cases = {
      {R"({"resourceId":"  a  "})", "{}", "a"},
      {R"({"resourceId":"   "})", "{}", "support"},
      {R"({"resourceId":5})", "{}", "support"},
      {"[]", "{}", "support"},
      // Only the runtime settings name the agent; the source's "resourceId" is not an agent key.
      {"{}", R"({"resourceId":"a"})", "support"},
  };
  for (const Case& c : cases) {
    // version_ lives across the loop, so both fields are set on each pass; otherwise a case would
    // run with the settings of the one before.
    version_.source = parse(c.source);
    version_.runtime = parse(c.runtime);
    // The key is checked by itself first, then through the rewrite, so that the two cannot drift
    // apart in which agent they pick.
    EXPECT_EQ(profile_agent_key(profile_, version_), c.chosen) << c.runtime;
    auto rewritten = rewrite();
    ASSERT_TRUE(rewritten.has_value()) << c.runtime << ": " << rewritten.error().display();
    // manifest() gives no agent an "agentProfile", so its presence marks the agent that was
    // rewritten, and its absence the ones left alone.
    EXPECT_TRUE(agent(*rewritten, c.chosen).metadata.contains("agentProfile")) << c.runtime;
    for (const runtime::AgentDefinition& other : rewritten->agents) {
      if (other.id == c.chosen) continue;
      EXPECT_FALSE(other.metadata.contains("agentProfile")) << c.runtime << " " << other.id;
    }
  }
}

TEST_F(ManifestAgentRewrite, RefusesAMissingAgentOrProvider) {
  // An id that names no agent is refused as a conflict; it does not fall back to the slug the way
  // a blank one does.
  version_.runtime = parse(R"({"resourceId":"x"})");
  auto no_agent = rewrite();
  ASSERT_FALSE(no_agent.has_value());
  EXPECT_EQ(no_agent.error().kind(), ApiError::Kind::Conflict);
  EXPECT_EQ(no_agent.error().display(), "profile source agent x is not present in the active runtime release");

  // Clearing the runtime settings lets the agent resolve to "support" again, so the refusal that
  // follows can come just from the provider.
  version_.runtime = Json::object();
  capabilities_ = {capability("chat", "missing")};
  auto no_provider = rewrite();
  ASSERT_FALSE(no_provider.has_value());
  EXPECT_EQ(no_provider.error().kind(), ApiError::Kind::Conflict);
  EXPECT_EQ(no_provider.error().display(), "provider missing is not installed in the active runtime release");

  // The connection's runtime key is the one looked for.
  capabilities_ = {capability("chat", "main")};
  connections_ = {connection("main", "custom", R"({"runtimeProviderKey":"r"})")};
  auto renamed = rewrite();
  ASSERT_FALSE(renamed.has_value());
  // The message names "r", the key after the connection's mapping, and not the capability's own
  // key "main".
  EXPECT_EQ(renamed.error().display(), "provider r is not installed in the active runtime release");
}

TEST_F(ManifestAgentRewrite, TheOlderChatCapabilityAndItsConnectionChooseTheProvider) {
  // The embeddings row comes first and the second chat row also names "p", so choosing by position
  // alone, or taking the newest chat row, would give "p". The first chat row names "main", which
  // the connection maps to "q".
  capabilities_ = {capability("embeddings", "p"), capability("chat", "main"), capability("chat", "p")};
  connections_ = {connection("main", "custom", R"({"runtimeProviderKey":"q"})")};
  auto rewritten = rewrite();
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().display();
  EXPECT_EQ(agent(*rewritten, "support").provider, "q");
  // q has no generation settings and the version none: the stale one goes.
  EXPECT_FALSE(agent(*rewritten, "support").metadata.contains("generation"));

  // A runtime key that is not text leaves the capability's key.
  connections_ = {connection("main", "custom", R"({"runtimeProviderKey":7})")};
  auto fallback = rewrite();
  ASSERT_FALSE(fallback.has_value());
  // The number 7 is ignored and the lookup goes on with "main", which the manifest does not have.
  EXPECT_EQ(fallback.error().display(), "provider main is not installed in the active runtime release");
}

TEST_F(ManifestAgentRewrite, GenerationComesFromTheVersionThenTheProvider) {
  capabilities_ = {capability("chat", "p")};
  auto from_provider = rewrite();
  ASSERT_TRUE(from_provider.has_value()) << from_provider.error().display();
  // The provider's 64 replaces the agent's stale 9.
  EXPECT_EQ(json::write_json(agent(*from_provider, "support").metadata["generation"]), R"({"maxTokens":64})");

  version_.runtime = parse(R"({"generation":{"temperature":0.5}})");
  auto from_version = rewrite();
  ASSERT_TRUE(from_version.has_value()) << from_version.error().display();
  // The version's settings replace the provider's as a whole: the result holds temperature alone,
  // without the provider's maxTokens of 64 merged in.
  EXPECT_EQ(json::write_json(agent(*from_version, "support").metadata["generation"]), R"({"temperature":0.5})");

  // A generation that is present but not an object is refused as invalid, although provider "p"
  // has usable settings to fall back on.
  version_.runtime = parse(R"({"generation":[]})");
  auto refused = rewrite();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);

  // Without a chat capability the provider stays and nothing of it is read.
  capabilities_.clear();
  version_.runtime = Json::object();
  auto none = rewrite();
  ASSERT_TRUE(none.has_value()) << none.error().display();
  // The agent is still on "p", yet p's 64 is not copied, and the stale 9 is removed as well.
  EXPECT_FALSE(agent(*none, "support").metadata.contains("generation"));
}

TEST_F(ManifestAgentRewrite, OnlyARuntimeConnectionConfiguresTheProvider) {
  capabilities_ = {capability("chat", "q")};
  // The same config is used with two connection types below, so any difference in the outcome
  // comes from the type.
  const std::string config = R"({"settings":{"generation":{"maxTokens":128}},"resources":{"model":"m2"}})";
  connections_ = {connection("q", "custom", config)};
  auto other_type = rewrite();
  ASSERT_TRUE(other_type.has_value()) << other_type.error().display();
  // With the type "custom" the connection's settings and resources are not applied: "q" stays
  // equal to the one in a fresh manifest.
  EXPECT_TRUE(other_type->providers[1] == manifest().providers[1]);
  EXPECT_FALSE(agent(*other_type, "support").metadata.contains("generation"));

  connections_ = {connection("q", std::string(kRuntimeProviderType), config)};
  auto runtime_type = rewrite();
  ASSERT_TRUE(runtime_type.has_value()) << runtime_type.error().display();
  // The connection's resources are written into the provider's entry in the manifest, not into the
  // agent.
  EXPECT_EQ(runtime_type->providers[1].resources.at("model"), "m2");
  // "q" has no generation of its own, so 128 can come just from the connection's settings, passed
  // on through the provider to the agent.
  EXPECT_EQ(json::write_json(agent(*runtime_type, "support").metadata["generation"]), R"({"maxTokens":128})");
  EXPECT_EQ(agent(*runtime_type, "support").provider, "q");

  // The config names a provider type that differs from the one "q" is installed with. That is
  // refused, so a connection cannot change the type of an installed provider.
  connections_ = {connection("q", std::string(kRuntimeProviderType), R"({"runtimeProviderType":"other"})")};
  auto wrong_type = rewrite();
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_EQ(wrong_type.error().display(), "provider q is installed as openai-compatible, not other");
}

TEST_F(ManifestAgentRewrite, MetadataThatIsNotAnObjectBecomesOne) {
  runtime::RuntimeManifest m = manifest();
  m.agents[1].metadata = parse("[1,2]");
  auto rewritten = rewrite(std::move(m));
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().display();
  const Json& metadata = agent(*rewritten, "support").metadata;
  ASSERT_TRUE(metadata.is_object());
  // Two keys are left: the array's items are dropped, and no generation is added since there is no
  // chat capability.
  EXPECT_EQ(metadata.size(), 2u);
  EXPECT_TRUE(metadata.contains("persona"));
  EXPECT_TRUE(metadata.contains("agentProfile"));
}

}  // namespace manifest_agent_rewrite_test
}  // namespace wexo::server::api
