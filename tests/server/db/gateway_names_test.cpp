// Gateway-scoped provider keys, the provider key rewrite of an advertised agent and the display name of
// a gateway session.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json/reader.hpp"
#include "common/text/utf8_length.hpp"
#include "server/db/gateway_names.hpp"

namespace wexo::server::db {
namespace gateway_names_test {

// Pins what four naming functions return: a scoped provider key, an agent entry rewritten with
// such a key, a session's metadata with its display name, and the name of a discovered agent. Most
// tests walk a table of inputs beside literal results, so a change of format, limit or digest
// input shows up as a failing row. The metadata tests build their JSON through parse, which
// records a failure for bad text and hands back an empty Json, so the test goes on. No state is
// shared between the tests.
Json parse(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

TEST(ScopedProviderKey, KeyThenDigestOfScopeAndKey) {
  // The literal fixes the whole format: the key, two dashes and 24 hex digits. Any change to what
  // is hashed breaks it.
  EXPECT_EQ(scoped_provider_key("gw-1", "openai"), "openai--108289a22caf0f6c4c92c55d");
  EXPECT_EQ(scoped_provider_key("gw-1", "openai"), scoped_provider_key("gw-1", "openai"));
  EXPECT_NE(scoped_provider_key("gw-2", "openai"), scoped_provider_key("gw-1", "openai"));
  // The separator keeps the scope and the key apart.
  EXPECT_NE(scoped_provider_key("gw-1o", "penai").substr(6), scoped_provider_key("gw-1", "openai").substr(6));
  // A scoped key is scoped again, not recognised.
  const std::string once = scoped_provider_key("gw-1", "openai");
  // The first result has 6 + 2 + 24 = 32 characters, well under the 102 that are kept, so it
  // survives whole in front of the second digest.
  EXPECT_TRUE(scoped_provider_key("gw-1", once).starts_with(once + "--"));
}

TEST(ScopedProviderKey, EachAnswerIsItsOwnScopeAndKeysInAnyOrder) {
  // Asked in turn, again and with one of the two changed: each answer is that of its own scope and
  // key, never the one asked before.
  struct Case {
    std::string_view scope;
    std::string_view key;
    std::string_view scoped;
  };
  // The rows for gw-1 with openai and for gw-1o with penai both join to gw-1openai, yet their
  // digests differ. The repeated rows come back after another scope or key was asked for, which
  // would expose a remembered answer returned for the wrong pair.
  static constexpr Case cases[] = {
      {"gw-1", "openai", "openai--108289a22caf0f6c4c92c55d"},
      {"gw-1", "openai", "openai--108289a22caf0f6c4c92c55d"},
      {"gw-2", "openai", "openai--09801b76dbc58012753d5be5"},
      {"gw-1", "openai", "openai--108289a22caf0f6c4c92c55d"},
      {"gw-1", "anthropic", "anthropic--aa011efa5eaa21ac0d2af350"},
      {"gw-1o", "penai", "penai--e218d00ca13be0f18e5703dd"},
      {"gw-1", "openai", "openai--108289a22caf0f6c4c92c55d"},
      {"gw-1", "anthropic", "anthropic--aa011efa5eaa21ac0d2af350"},
  };
  for (const Case& c : cases) EXPECT_EQ(scoped_provider_key(c.scope, c.key), c.scoped) << c.scope << " " << c.key;
}

TEST(ScopedProviderKey, KeepsAtMost102Characters) {
  EXPECT_EQ(scoped_provider_key("gw", "0123456789").substr(0, 12), "0123456789--");
  // 200 characters are cut to 102; with the two dashes and 24 digits the result is 128 long.
  const std::string long_key(200, 'k');
  const std::string scoped = scoped_provider_key("gw", long_key);
  EXPECT_EQ(scoped.size(), 128u);
  const std::string kept(102, 'k');
  EXPECT_EQ(scoped.substr(0, 102), kept);
  EXPECT_EQ(scoped.substr(102, 2), "--");
  std::string wide;
  // The limit counts characters, not bytes: 102 of these take 204 bytes and are still kept whole.
  for (int i = 0; i < 102; ++i) wide += "\xc3\xa9";  // é, two bytes each
  const std::string scoped_wide = scoped_provider_key("gw", wide);
  EXPECT_TRUE(scoped_wide.starts_with(wide + "--"));
  EXPECT_EQ(utf8_length(scoped_wide), 128u);
  // The 103rd character is dropped as a whole, so the cut does not split its two bytes.
  const std::string scoped_wider = scoped_provider_key("gw", wide + "\xc3\xa9");
  EXPECT_TRUE(scoped_wider.starts_with(wide + "--"));
}

TEST(ScopeRuntimeProviderKey, RewritesOnlyAStringProviderKey) {
  GatewayAgentEntry entry{.gateway_id = "gw-1",
                          .id = "a1",
                          .name = "Agent",
                          .status = "connected",
                          .metadata = parse(R"({"providerKey":"openai","other":true})")};
  const auto scoped = scope_runtime_provider_key(entry);
  EXPECT_EQ(scoped.metadata["providerKey"], "openai--108289a22caf0f6c4c92c55d");
  // The original key stays readable under a second name, since providerKey now holds the scoped
  // one.
  EXPECT_EQ(scoped.metadata["runtimeProviderKey"], "openai");
  EXPECT_EQ(scoped.metadata["other"], true);
  EXPECT_EQ(scoped.id, "a1");
  EXPECT_EQ(scoped.name, "Agent");

  // A number, a missing key, an array and null give nothing to scope. Comparing the dumps also
  // shows that no runtimeProviderKey was added.
  for (std::string_view unchanged : {R"({"providerKey":5})", R"({"other":1})", R"([1,2])", "null"}) {
    SCOPED_TRACE(unchanged);
    entry.metadata = parse(unchanged);
    const auto same = scope_runtime_provider_key(entry);
    EXPECT_EQ(same.metadata.dump(), entry.metadata.dump());
  }
}

TEST(GatewaySessionName, FirstAcceptableCandidateTrimmed) {
  using protocol::AgentDescriptor;
  const std::vector<AgentDescriptor> no_agents;
  const std::vector<AgentDescriptor> agents = {{"a1", "  First agent ", Json()}, {"a2", "Second", Json()}};
  const std::vector<AgentDescriptor> blank_first = {{"a1", "   ", Json()}, {"a2", "Second", Json()}};
  const std::string long_name(129, 'n');
  struct Case {
    std::string metadata;
    const std::vector<AgentDescriptor>* agents;
    std::string name;
  };
  // The order is the metadata's name, the application's name, the first agent's name, then the
  // fixed default. A candidate that is blank, not a string or longer than 128 is passed over: 129
  // letters give way to "app", while 128 are kept. With a blank first agent the second one is not
  // tried.
  const std::vector<Case> cases = {
      {R"({"name":"   ","application":{"name":"x"}})", &no_agents, "x"},
      {R"({"name":"  Lab box  "})", &agents, "Lab box"},
      {R"({"name":")" + long_name + R"(","application":{"name":"app"}})", &no_agents, "app"},
      {R"({"name":")" + std::string(128, 'n') + R"("})", &no_agents, std::string(128, 'n')},
      {R"({"name":7,"application":"app"})", &agents, "First agent"},
      {R"({})", &blank_first, "Wexo Gateway"},
      {R"([1,2])", &no_agents, "Wexo Gateway"},
      {"null", &agents, "First agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata);
    const Json named = gateway_session_metadata_with_name(parse(c.metadata), *c.agents);
    // Stops before the lookup by key below, which needs an object even where the input was an
    // array or null.
    ASSERT_TRUE(named.is_object());
    EXPECT_EQ(named["name"], c.name);
  }
  // An array cannot carry a name, so it is replaced by a new object and its elements are gone.
  EXPECT_EQ(gateway_session_metadata_with_name(parse("[1,2]"), no_agents).dump(), R"({"name":"Wexo Gateway"})");
  // The other members of an object survive, and the trimmed name overwrites the padded one.
  const Json kept = gateway_session_metadata_with_name(parse(R"({"name":" a ","capabilities":["x"]})"), no_agents);
  EXPECT_EQ(kept.dump(), R"({"capabilities":["x"],"name":"a"})");
}

TEST(DiscoveredAgentName, TrimmedPrintableNamesUpTo128BytesElseTheId) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string expected;
  };
  // Trimming comes before the length check, so 128 letters between two spaces pass. The limit is
  // in bytes: 126 letters and a two-byte é make 128 and pass, 127 letters and é make 129 and fall
  // back to the id. The s suffix on the NUL case keeps the text after the NUL; a plain literal
  // would end at "nul".
  const std::vector<Case> cases = {
      {"  Helper  ", "Helper"},
      {"\u3000Helper\u00a0", "Helper"},  // Unicode white space at both ends
      {std::string(128, 'n'), std::string(128, 'n')},
      {" " + std::string(128, 'n') + " ", std::string(128, 'n')},
      {std::string(129, 'n'), "agent-1"},
      {std::string(126, 'n') + "\xc3\xa9", std::string(126, 'n') + "\xc3\xa9"},  // 128 bytes, 127 characters
      {std::string(127, 'n') + "\xc3\xa9", "agent-1"},                           // 129 bytes
      {"", "agent-1"},
      {" \t\n ", "agent-1"},
      {"bad\x01name", "agent-1"},
      {"bad\x7fname", "agent-1"},
      {"bad\u0085name", "agent-1"},  // a C1 control character
      {"nul\0name"s, "agent-1"},
      {"bad\xc3name", "agent-1"},  // not UTF-8
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(discovered_agent_name(c.name, "agent-1"), c.expected);
  }
}

}  // namespace gateway_names_test
}  // namespace wexo::server::db
