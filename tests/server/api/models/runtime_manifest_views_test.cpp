// Runtime manifests decoded from JSON values, and the model list entries.

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/time/rfc3339.hpp"
#include "server/api/models/runtime_manifest_views.hpp"

namespace wexo::server::api {
namespace runtime_manifest_views_test {

// Decodes runtime manifests and their nested records from JSON values, then checks the model list
// entries built for endpoints and profiles. Literals pass through a parsing helper that records a
// failure and returns a default Json on malformed text. Accepted manifests are checked field by
// field, and refusals by a fragment of their error text. The entry tests compare written JSON, so
// they fix key names and key order too.
Json parse(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

TEST(RuntimeManifestFromValue, MinimalManifestTakesItsDefaults) {
  // The two keys given here are enough. The lists come out empty and the metadata null, not an
  // empty object.
  auto manifest = runtime_manifest_from_value(parse(R"({"schemaVersion":1,"projectId":"p"})"));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->schema_version, 1u);
  EXPECT_EQ(manifest->project_id, "p");
  EXPECT_TRUE(manifest->providers.empty());
  EXPECT_TRUE(manifest->agents.empty());
  EXPECT_TRUE(manifest->endpoints.empty());
  EXPECT_TRUE(manifest->metadata.is_null());
}

TEST(RuntimeManifestFromValue, FullManifestAndItsLenientParts) {
  auto manifest = runtime_manifest_from_value(parse(R"({"schemaVersion":1,"projectId":"p",
      "providers":[{"id":"llm","providerType":"openai","resources":{"b":"2","a":"1"}}],
      "agents":[{"id":"a","name":"A","provider":"llm","capabilities":["chat"],"extra":{"x":[1]}}],
      "endpoints":[["e","a","chat"]],"metadata":{"k":1}})"));
  ASSERT_TRUE(manifest) << manifest.error().text();
  ASSERT_EQ(manifest->providers.size(), 1u);
  // The text gives b before a, but the map iterates in key order, so its first entry is a.
  EXPECT_EQ(manifest->providers[0].resources.begin()->first, "a");
  EXPECT_TRUE(manifest->providers[0].settings.is_null());
  ASSERT_EQ(manifest->endpoints.size(), 1u);
  // The endpoint array stops after three elements, so the timeout falls back to 30000.
  EXPECT_EQ(manifest->endpoints[0].timeout_ms, 30000u);
  EXPECT_EQ(manifest->agents[0].capabilities, std::vector<std::string>{"chat"});
}

TEST(RuntimeManifestFromValue, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The first integer is 2^32, one more than u32 can hold. A whole float such as 1.0 is refused by
  // type, and a null list is refused even though leaving the list out gives an empty one.
  const Case cases[] = {
      {R"({"schemaVersion":1,"projectId":"p","version":2})",
       "unknown field `version`, expected one of `schemaVersion`, `projectId`, `providers`, `agents`, `endpoints`, "
       "`metadata`"},
      {R"({"schemaVersion":4294967296,"projectId":"p"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":-1,"projectId":"p"})", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":1.0,"projectId":"p"})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"projectId":"p"})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1,"projectId":null})", "invalid type: null, expected a string"},
      {R"({"schemaVersion":1,"projectId":"p","providers":null})", "invalid type: null, expected a sequence"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct RuntimeManifest"},
      {R"([1])", "invalid length 1, expected struct RuntimeManifest with 6 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manifest = runtime_manifest_from_value(parse(c.text));
    // Stops the whole test at the first manifest wrongly accepted, since there would be no error
    // to read. The trace names the case.
    ASSERT_FALSE(manifest);
    EXPECT_NE(manifest.error().text().find(c.error), std::string::npos) << manifest.error().text();
  }
}

TEST(RuntimeManifestFromValue, NestedRecords) {
  auto provider = provider_requirement_from_value(parse(R"({"id":"x","providerType":"t","resources":{"a":1}})"));
  ASSERT_FALSE(provider);
  EXPECT_NE(provider.error().text().find("invalid type: integer `1`, expected a string"), std::string::npos)
      << provider.error().text();
  // Capabilities are required on an agent: this one has the other keys used in the full manifest
  // but no capabilities.
  EXPECT_FALSE(agent_definition_from_value(parse(R"({"id":"x","name":"n","provider":"p"})")));
  // The extra key x is ignored here, whereas the manifest itself refuses unknown keys.
  auto endpoint = endpoint_definition_from_value(parse(R"({"name":"e","agent":"a","capability":"chat","x":1})"));
  ASSERT_TRUE(endpoint);
  auto map = json_object_to_string_map(parse(R"({"b":"2","a":"1"})"));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 2u);
  // One null value refuses the whole map; the entry is not dropped.
  EXPECT_FALSE(json_object_to_string_map(parse(R"({"a":"1","b":null})")));
}

TEST(ModelListEntries, EndpointCreatedInWholeSecondsRoundedDown) {
  const auto before_epoch = parse_rfc3339_lenient("1969-12-31T23:59:59Z");
  ASSERT_TRUE(before_epoch);
  EXPECT_EQ(json::write_json(endpoint_model_json("e1", *before_epoch)),
            R"({"created":-1,"id":"e1","object":"model","owned_by":"wexo"})");
  // Half a second before the epoch is -0.5, which must become -1. Cutting off the fraction toward
  // zero would give 0.
  const auto fraction_before = parse_rfc3339_lenient("1969-12-31T23:59:59.5Z");
  EXPECT_EQ(endpoint_model_json("e1", *fraction_before)["created"], -1);
  const auto later = parse_rfc3339_lenient("2024-01-01T00:00:00.999Z");
  EXPECT_EQ(endpoint_model_json("e1", *later)["created"], 1704067200);
  // A profile entry has no created key, unlike an endpoint entry.
  EXPECT_EQ(json::write_json(model_list_json(Json::array({profile_model_json("p")}))),
            R"({"data":[{"id":"p","object":"model","owned_by":"wexo"}],"object":"list"})");
}

}  // namespace runtime_manifest_views_test
}  // namespace wexo::server::api
