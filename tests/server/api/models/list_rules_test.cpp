// The shared list rules: roster and model entries, capability drafts of a reconnection or a source
// sync, the first-match lookups and the App ownership list.

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/time/rfc3339.hpp"
#include "server/api/models/list_rules.hpp"

namespace wexo::server::api {
namespace list_rules_test {

// On bad text the failure is recorded and null is returned, so a row built from it would carry a
// null config.
Json parse(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// Dereferences without a check; pass only well-formed UUID literals.
Uuid uuid(std::string_view text) { return *Uuid::parse(text); }

// The config is taken as JSON text so that a row can also hold something other than an object,
// which the stamping test needs. Fields not set here keep their defaults.
db::ProfileCapabilityRow capability(std::string kind, std::string provider_type, std::string provider_key,
                                    std::optional<std::string> resource_id, std::string_view config) {
  db::ProfileCapabilityRow row;
  row.kind = std::move(kind);
  row.provider_type = std::move(provider_type);
  row.provider_key = std::move(provider_key);
  row.resource_id = std::move(resource_id);
  row.config = parse(config);
  row.input_schema = Json::object();
  row.output_schema = Json::object();
  return row;
}

TEST(ListRules, RosterAgentAndModelEntries) {
  db::ActiveProfileSummary profile;
  profile.id = uuid("0b0e8f4e-8a53-4a0f-9d0e-3f6a2c1d9e01");
  profile.slug = "support";
  profile.name = "Support";
  profile.capability_kinds = {"agent", "tool"};
  // The capability kinds keep the order they have in the summary.
  EXPECT_EQ(
      json::write_json(runtime_project_agent_json(profile)),
      R"({"capabilities":["agent","tool"],"id":"0b0e8f4e-8a53-4a0f-9d0e-3f6a2c1d9e01","name":"Support","slug":"support"})");
  // As a model, a profile is identified by its slug, not by its UUID.
  EXPECT_EQ(profile_model_json(profile)["id"], "support");

  db::AgentEndpointRow endpoint;
  endpoint.slug = "chat";
  // A quarter of a second before the epoch is -0.25 s. The expected -1 shows rounding down to the
  // whole second; cutting off the fraction would give 0.
  endpoint.created_at = *parse_rfc3339_lenient("1969-12-31T23:59:59.750Z");
  const Json entry = endpoint_model_json(endpoint);
  EXPECT_EQ(entry["id"], "chat");
  EXPECT_EQ(entry["created"], json::json_integer(-1));
}

TEST(ListRules, StampCapabilityGatewayTouchesOnlyTheAgentsRowsThatNeedIt) {
  // The call below looks for provider key "oc" and resource "a1". Rows 0, 1 and 4 match, and of
  // these only 1 and 4 need a new gateway id.
  const std::vector<db::ProfileCapabilityRow> rows = {
      capability("agent", "openclaw", "oc", "a1", R"({"gatewayId":"gw-new"})"),   // already stamped
      capability("agent", "openclaw", "oc", "a1", R"({"gatewayId":7})"),          // not a string: differs
      capability("agent", "openclaw", "oc", std::nullopt, R"("not an object")"),  // no resource id: no match
      capability("agent", "openclaw", "other", "a1", R"([])"),                    // another provider key
      capability("tool", "openclaw", "oc", "a1", R"({})"),
  };
  auto stamped = stamp_capability_gateway(rows, "oc", "a1", "gw-new");
  ASSERT_TRUE(stamped);
  EXPECT_TRUE(stamped->changed);
  // There is one draft for each row, in row order, including the rows that were not touched. The
  // drafts describe the full set, not just the differences.
  ASSERT_EQ(stamped->drafts.size(), rows.size());
  EXPECT_EQ(json::write_json(stamped->drafts[0].config), R"({"gatewayId":"gw-new"})");
  EXPECT_EQ(json::write_json(stamped->drafts[1].config), R"({"gatewayId":"gw-new"})");
  // A config that is not an object does no harm in a row that does not match.
  EXPECT_EQ(json::write_json(stamped->drafts[2].config), R"("not an object")");
  EXPECT_EQ(json::write_json(stamped->drafts[3].config), "[]");
  // The kind plays no part in the match: the tool row is stamped too, and its empty config gains
  // the key.
  EXPECT_EQ(json::write_json(stamped->drafts[4].config), R"({"gatewayId":"gw-new"})");
  EXPECT_EQ(stamped->drafts[4].kind, "tool");

  // Only the row that already has the right gateway id is passed. The call succeeds with changed
  // false, which tells a caller that nothing differs from what is stored.
  auto unchanged = stamp_capability_gateway(std::span(rows).first(1), "oc", "a1", "gw-new");
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(unchanged->changed);

  // Here the matching row itself has an array as config, where no gateway id can be set. The whole
  // call fails with an internal error and returns no partial drafts.
  const std::vector<db::ProfileCapabilityRow> broken = {capability("agent", "openclaw", "oc", "a1", "[1]")};
  auto failed = stamp_capability_gateway(broken, "oc", "a1", "gw-new");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ApiError::Kind::Internal);
}

TEST(ListRules, CarrySourceCapabilitiesDropsToolsAndMovesOpenClawRows) {
  const std::vector<db::ProfileCapabilityRow> rows = {
      capability("agent", "openclaw", "old-source", "a1", "{}"),
      capability("tool", "openclaw", "old-source", "t1", "{}"),
      capability("model", "openai", "openai-main", "gpt", R"({"x":1})"),
  };
  // The tool row is dropped, so drafts[1] comes from rows[2]. Only the openclaw row moves to the
  // new key; the openai row keeps its own key and config.
  auto drafts = carry_source_capabilities(rows, "new-source");
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0].provider_key, "new-source");
  EXPECT_EQ(drafts[0].resource_id, "a1");
  EXPECT_EQ(drafts[1].provider_key, "openai-main");
  EXPECT_EQ(json::write_json(drafts[1].config), R"({"x":1})");
}

TEST(ListRules, FirstMatchLookups) {
  std::vector<db::RuntimeDeploymentRow> deployments(3);
  deployments[0].id = uuid("00000000-0000-4000-8000-000000000001");
  deployments[1].id = uuid("00000000-0000-4000-8000-000000000002");
  deployments[1].is_primary = true;
  deployments[2].id = uuid("00000000-0000-4000-8000-000000000003");
  deployments[2].is_primary = true;
  // Two deployments are marked primary and the first one wins. Addresses are compared because the
  // lookup returns a pointer into the caller's list, valid only as long as that list is.
  EXPECT_EQ(find_primary_deployment(deployments), &deployments[1]);
  // Nothing marked primary gives null; the lookup does not fall back to the first deployment.
  EXPECT_EQ(find_primary_deployment(std::span(deployments).first(1)), nullptr);
  EXPECT_EQ(find_deployment_by_id(deployments, deployments[2].id), &deployments[2]);
  EXPECT_EQ(find_deployment_by_id(deployments, uuid("00000000-0000-4000-8000-000000000009")), nullptr);

  const auto& catalog = provider_adapter_catalog();
  // Calling back() on an empty catalog would be undefined, so the test has to stop here in that
  // case.
  ASSERT_FALSE(catalog.empty());
  // A first-match search that arrives at the last entry also shows that no earlier entry has the
  // same id.
  EXPECT_EQ(find_provider_by_key(catalog, catalog.back().id), &catalog.back());
  EXPECT_EQ(find_provider_by_key(catalog, "no-such-adapter"), nullptr);

  std::vector<db::ProjectRecord> apps(2);
  apps[0].app_id = "wexo_app_a";
  apps[1].app_id = "wexo_app_b";
  EXPECT_EQ(find_app_by_app_id(apps, "wexo_app_b"), &apps[1]);
  // App ids are compared with case.
  EXPECT_EQ(find_app_by_app_id(apps, "WEXO_APP_B"), nullptr);
}

TEST(ListRules, ActiveApiKeyWithPrefix) {
  const Uuid app = uuid("00000000-0000-4000-8000-0000000000aa");
  const Uuid other = uuid("00000000-0000-4000-8000-0000000000bb");
  std::vector<auth::ApiKeyRecord> keys(3);
  keys[0].project_id = other;
  keys[0].key_prefix = "wexo_pk_0123456789";
  keys[1].project_id = app;
  keys[1].key_prefix = "wexo_pk_0123456789";
  // Being set is what marks a key as revoked; the time itself is not weighed, so a default
  // Timestamp is enough.
  keys[1].revoked_at = Timestamp{};
  keys[2].project_id = app;
  keys[2].key_prefix = "wexo_pk_abcdefghij";
  // Two keys carry this prefix, but one belongs to the other App and one is revoked. App, prefix
  // and active state must all hold for the same key.
  EXPECT_FALSE(has_active_api_key_with_prefix(keys, app, "wexo_pk_0123456789"));  // other App, revoked
  EXPECT_TRUE(has_active_api_key_with_prefix(keys, app, "wexo_pk_abcdefghij"));
  // The same prefix is found for the App whose key is still active, so a prefix alone does not
  // identify a key.
  EXPECT_TRUE(has_active_api_key_with_prefix(keys, other, "wexo_pk_0123456789"));
}

TEST(ListRules, AppOwnershipEntriesKeepRowOrder) {
  // Ids and slugs both run in descending order here, so sorting by either one would put "a" first
  // and fail the checks below.
  std::vector<db::ProjectRecord> apps(2);
  apps[0].id = uuid("00000000-0000-4000-8000-000000000002");
  apps[0].slug = "b";
  apps[0].name = "B";
  apps[0].owner_user_id = "user-1";
  apps[1].id = uuid("00000000-0000-4000-8000-000000000001");
  apps[1].slug = "a";
  apps[1].name = "A";
  const auto entries = app_ownership_entries(apps);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].slug, "b");
  // The second App was given no owner. It stays in the list, with an empty optional in the entry
  // and null in the JSON.
  EXPECT_EQ(entries[1].owner_user_id, std::nullopt);
  const Json list = app_ownership_list_json(entries);
  ASSERT_EQ(list["apps"].size(), 2u);
  EXPECT_EQ(list["apps"][0]["ownerUserId"], "user-1");
  EXPECT_TRUE(list["apps"][1]["ownerUserId"].is_null());
}

}  // namespace list_rules_test
}  // namespace wexo::server::api
