// The provider connection request records, the connection views and the adapter catalog.
#include "server/api/models/provider_models.hpp"

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace wexo::server::api {
namespace provider_models_test {

using json::decode_record;

// Covers the provider models from request body to response text. The record tests decode bodies in
// object and array form and check defaults, error paths and messages. The view tests write a
// stored connection and a catalog entry, where secrets appear as key names and a masked text. The
// last test walks the built-in adapter catalog, whose order and field layout are part of what
// clients receive.
TEST(ProviderRecords, CreateTakesOnlySourceAndRefusesUnknownKeysAtEveryLevel) {
  auto minimal = decode_record<CreateProjectProvider>(R"({"source":{"kind":"registry","key":"openclaw"}})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().detail();
  EXPECT_EQ(minimal->source.key, "openclaw");
  EXPECT_EQ(minimal->name, std::nullopt);
  EXPECT_EQ(minimal->base_url, std::nullopt);
  // A missing config or secrets becomes an empty object, not an unset value as for name and
  // base_url, so later code can read them without a check.
  EXPECT_TRUE(minimal->config.is_object() && minimal->config.empty());
  EXPECT_TRUE(minimal->secrets.is_object() && minimal->secrets.empty());

  struct Case {
    std::string_view body;
    std::string_view path;
    std::string_view message;
  };
  // The path depends on the error. An unknown key is named itself, as in "source.extra", while a
  // missing key is reported at the object that lacks it: "source", or an empty path at the top
  // level.
  const Case cases[] = {
      {R"({"source":{"kind":"custom","key":"k","extra":1}})", "source.extra",
       "unknown field `extra`, expected `kind` or `key`"},
      {R"({"source":{"kind":"custom"}})", "source", "missing field `key`"},
      {R"({"name":"x"})", "", "missing field `source`"},
      {R"({"source":{"kind":"custom","key":"k"},"color":1})", "color",
       "unknown field `color`, expected one of `source`, `name`, `baseUrl`, `config`, `secrets`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto refused = decode_record<CreateProjectProvider>(c.body);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().path, c.path);
    EXPECT_EQ(refused.error().message, c.message);
  }

  // Three of the five elements are enough, because config and secrets at the end have defaults.
  // With two, baseUrl is missing as well and the array is refused, though null would do in its
  // place; the message still speaks of all five.
  auto array = decode_record<CreateProjectProvider>(R"([["registry","openclaw"],null,null])");
  ASSERT_TRUE(array.has_value()) << array.error().detail();
  EXPECT_TRUE(array->secrets.is_object());
  auto short_array = decode_record<CreateProjectProvider>(R"([["registry","openclaw"],null])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().message, "invalid length 2, expected struct CreateProjectProvider with 5 elements");
}

TEST(ProviderRecords, UpdateAndImportFollowTheirKeyLists) {
  // In an update, null secrets stay unset and are not turned into an empty object, so they count
  // as not given.
  auto update = decode_record<UpdateProjectProvider>(R"({"secrets":null,"config":{"a":1}})");
  ASSERT_TRUE(update.has_value()) << update.error().detail();
  EXPECT_EQ(update->secrets, std::nullopt);
  ASSERT_TRUE(update->config.has_value());
  auto unknown = decode_record<UpdateProjectProvider>(R"({"token":"x"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown field `token`, expected one of `name`, `baseUrl`, `config`, `secrets`");

  // The five elements are key, name, type, URL and config; the sixth, secrets, falls back to an
  // empty object. Config takes any JSON value at this stage, even a string.
  auto imported = decode_record<ImportProjectProvider>(R"(["key","Name","openai-compatible","http://x","oops"])");
  ASSERT_TRUE(imported.has_value()) << imported.error().detail();
  EXPECT_EQ(imported->config, "oops");  // refused later by the provider operations
  EXPECT_TRUE(imported->secrets.is_object());
  auto three = decode_record<ImportProjectProvider>(R"(["key","Name","openai-compatible"])");
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error().message, "invalid length 3, expected struct ImportProjectProvider with 6 elements");
}

// A connection that was never checked and has no secrets: the members left unset here give the
// nulls and the empty secretKeys list in the expected text.
db::ProviderConnectionRow sample_connection() {
  db::ProviderConnectionRow row;
  row.id = *Uuid::parse("00000000-0000-4000-8000-0000000000c1");
  row.project_id = *Uuid::parse("00000000-0000-4000-8000-0000000000a1");
  row.provider_key = "openclaw";
  row.source_kind = "registry";
  row.source_key = "openclaw";
  row.name = "OpenClaw";
  row.provider_type = "openclaw";
  row.base_url = "http://127.0.0.1:18789";
  // The keys are given as z, a and expected as a, z, which shows that nested objects are sorted
  // too. Dereferencing the result directly relies on the literal being valid JSON.
  row.config = *json::read_json(R"({"z":1,"a":2})");
  row.status = "configured";
  row.created_at = row.updated_at = from_unix_ms(1'768'402'925'000);
  return row;
}

TEST(ProviderViews, AConnectionIsWrittenInKeyOrderWithNullsAndNoSecret) {
  EXPECT_EQ(json::write_json(provider_connection_json(sample_connection())),
            R"({"baseUrl":"http://127.0.0.1:18789","config":{"a":2,"z":1},"createdAt":"2026-01-14T15:02:05Z",)"
            R"("displaySecret":null,"id":"00000000-0000-4000-8000-0000000000c1","lastCheckedAt":null,)"
            R"("name":"OpenClaw","projectId":"00000000-0000-4000-8000-0000000000a1","providerKey":"openclaw",)"
            R"("providerType":"openclaw","secretKeys":[],"sourceKey":"openclaw","sourceKind":"registry",)"
            R"("status":"configured","updatedAt":"2026-01-14T15:02:05Z"})");

  db::ProviderConnectionRow tested = sample_connection();
  // These are the names of the stored secrets, not their values; display_secret carries the masked
  // form.
  tested.secret_keys = {"apiKey", "token"};
  tested.display_secret = "****abcd";
  tested.last_checked_at = from_unix_ms(1'768'402'926'000);
  tested.status = "online";
  const Json view = provider_connection_json(tested);
  EXPECT_EQ(view["secretKeys"], Json::array({"apiKey", "token"}));
  EXPECT_EQ(view["displaySecret"], "****abcd");
  EXPECT_EQ(view["lastCheckedAt"], "2026-01-14T15:02:06Z");

  // An entry has no project or source, so its view has 12 keys against the connection's 15:
  // projectId, sourceKey and sourceKind are missing.
  CatalogProviderEntry entry;
  entry.id = tested.id;
  entry.provider_key = "lmstudio";
  entry.name = "lmstudio";
  entry.provider_type = "openai-compatible";
  entry.config = *json::read_json(R"({"source":"agent-gateway","gatewayId":"gw-1"})");
  entry.status = "online";
  entry.created_at = entry.updated_at = tested.created_at;
  std::vector<std::string> keys;
  const Json catalog_view = catalog_provider_json(entry);
  // Collects the keys in the order of iteration, so the comparison checks both which keys exist
  // and their ascending order.
  for (const auto& [key, value] : catalog_view.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"baseUrl", "config", "createdAt", "displaySecret", "id", "lastCheckedAt", "name",
                                      "providerKey", "providerType", "secretKeys", "status", "updatedAt"}));
}

TEST(ProviderAdapters, TheCatalogKeepsItsOrderAndCarriesNoSecret) {
  // OrderedJson keeps keys as inserted, whereas Json would sort them and hide the declared order
  // checked below.
  OrderedJson list = OrderedJson::array();
  for (const auto& adapter : provider_adapter_catalog()) list.push_back(provider_adapter_json(adapter));
  // Stops the test on a wrong size, since fixed positions up to list[3] are read afterwards.
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::string> ids;
  for (const OrderedJson& adapter : list) ids.push_back(adapter["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"openclaw", "local-whisper", "elevenlabs", "openai-compatible"}));
  // Adapters and fields keep their declared member order.
  EXPECT_EQ(json::write_json(list[0]),
            R"({"id":"openclaw","category":"local","name":"OpenClaw",)"
            R"("description":"Discover and manage agents through an OpenClaw Gateway.",)"
            R"("capabilities":["chat","tool"],"executionModes":["gateway"],"supportsDiscovery":true,"fields":[)"
            R"({"key":"baseUrl","label":"Gateway URL","kind":"url","required":true,"secret":false},)"
            R"({"key":"token","label":"Gateway token","kind":"password","required":false,"secret":true}]})");
  // The second field of the OpenClaw adapter above is a token as well, but an optional one, so the
  // flag is set per adapter.
  EXPECT_EQ(list[2]["fields"][1]["required"], true);  // the ElevenLabs token is required
  EXPECT_EQ(json::write_json(list[3]["capabilities"]), R"(["chat","embedding","transcription","realtime"])");
  for (const OrderedJson& adapter : list) {
    for (const OrderedJson& field : adapter["fields"]) {
      // The five are key, label, kind, required and secret. The secret member is just a flag for
      // the input field, and a "value" key must never appear, since the catalog describes inputs
      // and holds none.
      EXPECT_EQ(field.size(), 5u);
      EXPECT_FALSE(field.contains("value"));
    }
  }
}

}  // namespace provider_models_test
}  // namespace wexo::server::api
