// Profile content hash and discovered-agent slugs.
#include <gtest/gtest.h>

#include <set>

#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/db/profile_content.hpp"
#include "server/db/slug_rule.hpp"

namespace wexo::server {
namespace profile_content_test {

// Checks the canonical text and hash of a profile version, then the fallbacks that choose a slug
// for a discovered agent; no database is involved. The hash tests build documents with parse and
// capability and compare the results of hash_of, so each shows whether one kind of input
// difference reaches the hash. The slug tests call the chooser directly.
Json parse(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

std::string hash_of(const Json& persona, const std::vector<db::ProfileCapabilityDraft>& capabilities = {},
                    const Json& runtime = Json::object()) {
  // The last two documents are fixed as empty objects, so a difference between two hashes comes
  // from the arguments. A failed hash returns an empty string, but the EXPECT above it has already
  // failed the test.
  auto hash = db::profile_version_content_hash(persona, runtime, Json::object(), Json::object(), capabilities);
  EXPECT_TRUE(hash.has_value());
  return hash ? *hash : std::string();
}

db::ProfileCapabilityDraft capability(std::string kind, std::optional<std::string> resource = std::nullopt) {
  db::ProfileCapabilityDraft draft;
  draft.kind = std::move(kind);
  draft.provider_type = "openai";
  draft.provider_key = "main";
  draft.resource_id = std::move(resource);
  return draft;
}

TEST(ProfileContentHash, EmptyVersionHashesItsEightyFiveByteCanonicalText) {
  const Json persona = parse(R"({"files":{}})");
  const std::string canonical = json::write_json(
      db::profile_version_content_document(persona, Json::object(), Json::object(), Json::object(), {}));
  // The keys come out sorted and without spaces, whatever the order of the arguments.
  EXPECT_EQ(canonical, R"({"capabilities":[],"persona":{"files":{}},"presentation":{},"runtime":{},"source":{}})");
  EXPECT_EQ(canonical.size(), 85u);
  EXPECT_EQ(hash_of(persona), "f4c1d1412696dcd2fb8865385c6be5db5d476aa2f3cd946f2ea9be9f0ed82b0a");
  // Ties the hash to the text: it is the hex SHA-256 of these 85 bytes. The fixed digest above
  // also catches a change that would move both sides of this comparison together.
  EXPECT_EQ(hash_of(persona), hex_encode(crypto::sha256(as_bytes(canonical))));
}

TEST(ProfileContentHash, NumbersHashByParsedValueAndKeysBySortedOrder) {
  const std::string exponent = hash_of(parse(R"({"n":1e2})"));
  // 1e2 and 100.0 both parse to the floating-point value 100, while 100 parses to an integer and
  // is written differently.
  EXPECT_EQ(exponent, hash_of(parse(R"({"n":100.0})")));
  EXPECT_NE(exponent, hash_of(parse(R"({"n":100})")));
  EXPECT_EQ(hash_of(parse(R"({"b":{"y":1,"x":2},"a":true})")), hash_of(parse(R"({"a":true,"b":{"x":2,"y":1}})")));
}

TEST(ProfileContentHash, CapabilityOrderAndResourceIdPresenceChangeTheHash) {
  const Json persona = Json::object();
  // Capabilities are an array, so their order is kept and counts, unlike the order of object keys.
  EXPECT_NE(hash_of(persona, {capability("chat"), capability("tool")}),
            hash_of(persona, {capability("tool"), capability("chat")}));
  // A missing resource id is written as null and an empty one as "", so the two must hash
  // differently.
  EXPECT_NE(hash_of(persona, {capability("chat")}), hash_of(persona, {capability("chat", "")}));
  const std::string canonical = json::write_json(db::profile_version_content_document(
      persona, Json::object(), Json::object(), Json::object(), {capability("chat")}));
  EXPECT_EQ(canonical,
            R"({"capabilities":[{"config":{},"inputSchema":{},"kind":"chat","outputSchema":{},"providerKey":"main",)"
            R"("providerType":"openai","resourceId":null}],"persona":{},"presentation":{},"runtime":{},"source":{}})");
}

TEST(DiscoveredAgentSlug, TriesNameThenAgentIdThenGatewayAndAgent) {
  struct Case {
    std::string_view gateway, agent, name, slug;
  };
  // "ab" is too short for a slug, so the second case falls back to the agent id "main". In the
  // third, "x" is too short as well, which leaves gateway and agent joined as "gw-x". The last
  // name has 70 characters and is cut to 64.
  const Case cases[] = {
      {"gw-1", "main", "Research Assistant", "research-assistant"},
      {"gw-1", "main", "ab", "main"},
      {"gw", "x", "ab", "gw-x"},
      {"gw", "x", std::string_view("AbcdefghijAbcdefghijAbcdefghijAbcdefghijAbcdefghijAbcdefghijAbcdefghij"),
       "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db::choose_discovered_agent_slug(c.gateway, c.agent, c.name), c.slug);
  }
}

TEST(DiscoveredAgentSlug, AllSymbolInputGetsARandomAgentSlug) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // None of the three inputs holds an ASCII letter or digit, so even the joined fallback has
    // nothing to use.
    const std::string slug = db::choose_discovered_agent_slug("!!", "--", "\xc3\xa9\xc3\xa9 ?");
    // 38 is the 6 characters of "agent-" plus 32 hex digits.
    ASSERT_EQ(slug.size(), 38u) << slug;
    EXPECT_EQ(slug.substr(0, 6), "agent-");
    for (char c : slug.substr(6)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << slug;
    EXPECT_TRUE(db::is_valid_profile_slug(slug));
    seen.insert(slug);
  }
  // Equal input gave three different slugs, so the tail does not depend on the input.
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace profile_content_test
}  // namespace wexo::server
