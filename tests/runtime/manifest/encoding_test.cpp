/*
 * Pins how a runtime manifest is read from JSON, written back and hashed. Reading accepts free
 * layout, key order and left-out defaults, but reports exact errors with line and column. Writing
 * goes through one canonical text with a fixed field order, and equal manifests must give the same
 * text and hash. A separate generic value form lists its keys alphabetically; it reads back to the
 * same manifest but is not the canonical text.
 */
#include "runtime/manifest/encoding.hpp"
#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "runtime/manifest/model.hpp"
#include "tests/support/runtime_manifests.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::runtime {
namespace encoding_test {

// Reads and writes again. A refusal comes back as text, so a failed comparison shows the reason
// instead of stopping on a missing value.
std::string canonical(std::string_view text) {
  auto manifest = RuntimeManifest::from_json(text);
  if (!manifest) return "refused: " + manifest.error().text();
  return encode_runtime_manifest(*manifest).value();
}

std::string refusal(std::string_view text) {
  auto manifest = RuntimeManifest::from_json(text);
  return manifest ? std::string("(accepted)") : manifest.error().text();
}

// Builds `depth` arrays inside one another: 3 gives "[[[]]]".
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ManifestJson, SmallestManifestIsWrittenWithEveryField) {
  auto manifest = RuntimeManifest::from_json(R"({"schemaVersion":1,"projectId":"p1"})");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text();
  EXPECT_EQ(manifest->schema_version, 1u);
  EXPECT_EQ(manifest->project_id, "p1");
  EXPECT_TRUE(manifest->providers.empty());
  EXPECT_TRUE(manifest->agents.empty());
  EXPECT_TRUE(manifest->endpoints.empty());
  EXPECT_TRUE(manifest->metadata.is_null());
  // Defaults are written out, so leaving a field off and giving its default value lead to the same
  // bytes and the same hash.
  EXPECT_EQ(encode_runtime_manifest(*manifest).value(),
            R"({"schemaVersion":1,"projectId":"p1","providers":[],"agents":[],"endpoints":[],"metadata":null})");
  // A fixed hash guards the canonical text: a change in field order, spacing or defaults would
  // alter it and no longer match releases that carry the old hash.
  EXPECT_EQ(manifest->content_hash().value(),
            "sha256:b104e3e02c3227305564e019dc1a2a7e866d67c9019202711f3da15d41035d1e");
}

TEST(ManifestJson, CanonicalEncoding) {
  // Layout, key order, defaults, duplicate generic keys (last wins) and ignored agent and endpoint
  // keys all disappear from the canonical text.
  const char* input = R"( {
    "metadata": {"b": [1, 1.0, -0, 1e21, 0.25, -3], "a": "x\u00e9\/\u007f\n", "a": {"z": null, "y": true}},
    "endpoints": [{"timeoutMs": 5, "capability": "chat", "agent": "a", "name": "e", "source": {"deep": [1]}},
                  {"name": "f", "agent": "a", "capability": "chat"}],
    "agents": [{"metadata": {"k": 1}, "capabilities": ["chat", "chat"], "provider": "p", "name": " A ",
                "id": "a", "note": "ignored"}],
    "providers": [{"resources": {"voice": "v", "model": "m", "model": "m2"}, "settings": {"b": 2, "a": 1},
                   "capabilities": ["chat"], "providerType": "openai", "id": "p"},
                  {"id": "q", "providerType": "local"}],
    "projectId": "p1",
    "schemaVersion": 1
  } )";
  // The second "a" replaces the first, string and all. Number spelling survives where it matters:
  // 1 and 1.0 stay apart and -0 is written as -0.0. Manifest fields follow their fixed order while
  // the keys inside settings, resources and metadata are sorted. The doubled "chat" and the spaces
  // in " A " are kept, and the endpoint without a timeout gets 30000.
  EXPECT_EQ(canonical(input),
            R"({"schemaVersion":1,"projectId":"p1","providers":[)"
            R"({"id":"p","providerType":"openai","capabilities":["chat"],"settings":{"a":1,"b":2},)"
            R"("resources":{"model":"m2","voice":"v"}},)"
            R"({"id":"q","providerType":"local","capabilities":[],"settings":null,"resources":{}}],)"
            R"("agents":[{"id":"a","name":" A ","provider":"p","capabilities":["chat","chat"],"metadata":{"k":1}}],)"
            R"("endpoints":[{"name":"e","agent":"a","capability":"chat","timeoutMs":5},)"
            R"({"name":"f","agent":"a","capability":"chat","timeoutMs":30000}],)"
            "\"metadata\":{\"a\":{\"y\":true,\"z\":null},\"b\":[1,1.0,-0.0,1e21,0.25,-3]}}");

  // Strings: the standard escapes only; '/', DEL and non-ASCII raw.
  EXPECT_EQ(canonical(R"({"schemaVersion":1,"projectId":"p1","metadata":"\"\\\/\b\f\n\r\t\u0001\u001f\u007f\u00e9"})"),
            "{\"schemaVersion\":1,\"projectId\":\"p1\",\"providers\":[],\"agents\":[],\"endpoints\":[],"
            "\"metadata\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"}");
}

TEST(ManifestJson, ReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // the error text, or "(accepted)"
  };
  // Opens an object and ends in a comma, so a case adds its own field and the closing brace. It is
  // 36 characters long, so what a case adds begins at column 37.
  const std::string head = R"({"schemaVersion":1,"projectId":"p1",)";
  // Columns are part of the contract. Unknown and duplicate keys are reported at the key's closing
  // quote: "extra" fills columns 37 to 43, hence 43. A missing field is reported at the closing
  // brace or bracket, a wrong number at its last character. Manifest and provider refuse extra
  // keys, agent and endpoint skip them. Nesting may reach 127 levels with the manifest itself as
  // the first: 126 arrays pass, and of 200 the 127th is refused at column 36 + 11 + 127 = 174.
  const Case cases[] = {
      {"extra key in the manifest", R"({"schemaVersion":1,"projectId":"p1","extra":1})",
       "unknown field `extra`, expected one of `schemaVersion`, `projectId`, `providers`, `agents`, `endpoints`, "
       "`metadata` at line 1 column 43"},
      {"extra key in a provider", head + R"("providers":[{"id":"p","providerType":"t","extra":1}]})",
       "unknown field `extra`, expected one of `id`, `providerType`, `capabilities`, `settings`, `resources` "
       "at line 1 column 85"},
      {"extra key in an agent", head + R"("agents":[{"id":"a","name":"A","provider":"p","capabilities":[],"x":[{}]}]})",
       "(accepted)"},
      {"extra key in an endpoint", head + R"("endpoints":[{"name":"e","agent":"a","capability":"c","x":null}]})",
       "(accepted)"},
      {"agent without capabilities", head + R"("agents":[{"id":"a","name":"A","provider":"p"}]})",
       "missing field `capabilities` at line 1 column 82"},
      {"provider without capabilities", head + R"("providers":[{"id":"p","providerType":"t"}]})", "(accepted)"},
      {"missing projectId", R"({"schemaVersion":1})", "missing field `projectId` at line 1 column 19"},
      {"missing schemaVersion", R"({"projectId":"p1"})", "missing field `schemaVersion` at line 1 column 18"},
      {"schemaVersion 1.0", R"({"schemaVersion":1.0,"projectId":"p1"})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {"schemaVersion -1", R"({"schemaVersion":-1,"projectId":"p1"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"schemaVersion 4294967296", R"({"schemaVersion":4294967296,"projectId":"p1"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {"schemaVersion 2 reads", R"({"schemaVersion":2,"projectId":"p1"})", "(accepted)"},
      {"timeoutMs as a string", head + R"("endpoints":[{"name":"e","agent":"a","capability":"c","timeoutMs":"5"}]})",
       "invalid type: string \"5\", expected u64 at line 1 column 105"},
      {"timeoutMs 1.5", head + R"("endpoints":[{"name":"e","agent":"a","capability":"c","timeoutMs":1.5}]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 105"},
      {"timeoutMs -1", head + R"("endpoints":[{"name":"e","agent":"a","capability":"c","timeoutMs":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 104"},
      {"providers null", head + R"("providers":null})", "invalid type: null, expected a sequence at line 1 column 52"},
      {"agents null", head + R"("agents":null})", "invalid type: null, expected a sequence at line 1 column 49"},
      {"resources null", head + R"("providers":[{"id":"p","providerType":"t","resources":null}]})",
       "invalid type: null, expected a map at line 1 column 94"},
      {"resource value not a string", head + R"("providers":[{"id":"p","providerType":"t","resources":{"m":1}}]})",
       "invalid type: integer `1`, expected a string at line 1 column 96"},
      {"metadata null", head + R"("metadata":null})", "(accepted)"},
      {"id null", head + R"("providers":[{"id":null,"providerType":"t"}]})",
       "invalid type: null, expected a string at line 1 column 59"},
      {"duplicate key", R"({"schemaVersion":1,"projectId":"p1","projectId":"p2"})",
       "duplicate field `projectId` at line 1 column 47"},
      {"duplicate key in an agent",
       head + R"("agents":[{"id":"a","id":"b","name":"A","provider":"p","capabilities":[]}]})",
       "duplicate field `id` at line 1 column 60"},
      {"text after the manifest", R"({"schemaVersion":1,"projectId":"p1"} x)",
       "trailing characters at line 1 column 38"},
      {"whitespace after the manifest", "{\"schemaVersion\":1,\"projectId\":\"p1\"} \r\n\t", "(accepted)"},
      {"not an object", R"("manifest")",
       "invalid type: string \"manifest\", expected struct RuntimeManifest at line 1 column 10"},
      {"metadata 127 deep in all", head + R"("metadata":)" + nested_arrays(126) + "}", "(accepted)"},
      {"metadata 200 deep", head + R"("metadata":)" + nested_arrays(200) + "}",
       "recursion limit exceeded at line 1 column 174"},
      // The array form, in field order; trailing fields with a default may be left off.
      {"array form", R"([1,"p1"])", "(accepted)"},
      {"array form too short", R"([1])",
       "invalid length 1, expected struct RuntimeManifest with 6 elements at line 1 column 3"},
      {"array form too long", R"([1,"p1",[],[],[],null,7])", "trailing characters at line 1 column 23"},
      {"agent array form", head + R"("agents":[["a","A","p",["chat"]]]})", "(accepted)"},
      {"agent array form without capabilities", head + R"("agents":[["a","A","p"]]})",
       "invalid length 3, expected struct AgentDefinition with 5 elements at line 1 column 59"},
  };
  // The label is printed on a mismatch, since the cases share one assertion and differ just in
  // their text.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.expected) << c.what;
}

TEST(ManifestJson, ArrayFormReadsLikeTheObjectForm) {
  // Positions stand for the field names: ["p","t"] is the id and providerType, and the fields left
  // off the end take their defaults. Comparing canonical texts shows both forms give the same
  // manifest.
  EXPECT_EQ(canonical(R"([1,"p1",[["p","t"]],[["a","A","p",["chat"],{"k":1}]],[["e","a","chat"]]])"),
            canonical(R"({"schemaVersion":1,"projectId":"p1","providers":[{"id":"p","providerType":"t"}],)"
                      R"("agents":[{"id":"a","name":"A","provider":"p","capabilities":["chat"],"metadata":{"k":1}}],)"
                      R"("endpoints":[{"name":"e","agent":"a","capability":"chat"}]})"));
}

TEST(ManifestJson, EqualityAndHashFollowTheValues) {
  const std::string head = R"({"schemaVersion":1,"projectId":"p1","metadata":)";
  // value() fails loudly if a fragment does not parse, so a misspelt case cannot pass as a
  // difference.
  auto with_metadata = [&](std::string_view metadata) {
    return RuntimeManifest::from_json(head + std::string(metadata) + "}").value();
  };
  // 1 and 1.0 differ in equality and in the hash; key order of the input does not matter.
  EXPECT_NE(with_metadata("1"), with_metadata("1.0"));
  // The hash is taken over the written text, where one is "1" and the other "1.0".
  EXPECT_NE(with_metadata("1").content_hash().value(), with_metadata("1.0").content_hash().value());
  // -0 is read as the floating point number -0.0, so it is not the integer 0.
  EXPECT_NE(with_metadata("0"), with_metadata("-0"));
  EXPECT_EQ(with_metadata(R"({"a":1,"b":[2]})"), with_metadata(R"({"b":[2],"a":1})"));
  // Sorting the keys on writing is what makes the hash independent of the input order.
  EXPECT_EQ(with_metadata(R"({"a":1,"b":[2]})").content_hash().value(),
            with_metadata(R"({"b":[2],"a":1})").content_hash().value());

  RuntimeManifest two_agents = wexo::testing::small_manifest();
  two_agents.agents.push_back({"b", "Agent B", "p", {"chat"}, Json(nullptr)});
  RuntimeManifest swapped = two_agents;
  // The same two agents in another order. Lists are compared and written by position, so equality,
  // the list helper and the encoding must each report a difference.
  std::swap(swapped.agents[0], swapped.agents[1]);
  EXPECT_NE(two_agents, swapped);
  EXPECT_FALSE(agent_definitions_eq(two_agents.agents, swapped.agents));
  EXPECT_NE(encode_runtime_manifest(two_agents).value(), encode_runtime_manifest(swapped).value());

  AgentDefinition one = two_agents.agents[0];
  AgentDefinition other = one;
  // The integer 1 against the float 1.0: the two agents agree in everything else, so metadata
  // decides.
  one.metadata = json::json_integer(1);
  other.metadata = json::json_float(1.0);
  EXPECT_NE(one, other);
  other.metadata = Json(1);  // built as a signed integer in code: still the number 1
  // Signed and unsigned storage of the same whole number must not matter, or a manifest built in
  // code would differ from the same one read from text.
  EXPECT_EQ(one, other);
  // Swapping the agents left the endpoints alone.
  EXPECT_TRUE(endpoint_definitions_eq(two_agents.endpoints, swapped.endpoints));
}

TEST(ManifestJson, WrittenFormReadsBackEqual) {
  RuntimeManifest manifest = wexo::testing::manifest_at_limits(16);
  // Puts a negative, a fraction, a string, null, a boolean and an empty object through the round
  // trip on top of the large manifest.
  manifest.metadata = json::read_json(R"({"x":[1,-2,0.5,"s",null,true,{}]})").value();
  const std::string bytes = encode_runtime_manifest(manifest).value();
  auto read = RuntimeManifest::from_json(bytes);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, manifest);
  // Writing again must give the same bytes. Equality of the values alone would not show that the
  // text, and with it the hash, is stable.
  EXPECT_EQ(encode_runtime_manifest(*read).value(), bytes);
}

TEST(ManifestJson, GenericValueListsKeysAlphabetically) {
  RuntimeManifest manifest = wexo::testing::small_manifest();
  const Json value = json::to_value(manifest);
  // Stored as unsigned, the type that the u32 and u64 fields are read as, not as a signed or
  // floating point number.
  ASSERT_TRUE(value["schemaVersion"].is_number_unsigned());
  ASSERT_TRUE(value["endpoints"][0]["timeoutMs"].is_number_unsigned());
  // Starts with "agents", while the canonical text starts with "schemaVersion". Hashing this text
  // would therefore give another hash for the same manifest.
  EXPECT_EQ(json::write_json(value),
            R"({"agents":[{"capabilities":["chat"],"id":"a","metadata":null,"name":"Agent A","provider":"p"}],)"
            R"("endpoints":[{"agent":"a","capability":"chat","name":"e","timeoutMs":30000}],"metadata":null,)"
            R"("projectId":"p1","providers":[{"capabilities":["chat"],"id":"p","providerType":"openai-compatible",)"
            R"("resources":{"model":"gpt-small"},"settings":null}],"schemaVersion":1})");
  // A valid encoding to read back, though never the text that is hashed.
  EXPECT_EQ(RuntimeManifest::from_json(json::write_json(value)).value(), manifest);
  // Decoding straight from the value skips the text and must agree with the way through it.
  EXPECT_EQ(json::decode_record_from_value<RuntimeManifest>(value).value(), manifest);
}

}  // namespace encoding_test
}  // namespace wexo::runtime
