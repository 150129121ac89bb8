// The rows of the two profile joins (resolution and archived agents), decoded from the real tables
// in both dialects: UUIDs, JSON documents and optional texts in each dialect's stored form.
#include <gtest/gtest.h>

#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db {
namespace profile_join_rows_test {

class ProfileJoinRows : public testing::MigratedDatabaseTest {
 protected:
  // A capability of the version with the given resource id and config, returning its id.
  Uuid add_capability_with(const Uuid& version_id, std::optional<std::string> resource_id, const Json& config) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, provider_type, provider_key, "
        "resource_id, config) VALUES ($1, $2, 'chat', 'openai', 'main', $3, $4)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, version_id, resource_id, config);
    return id;
  }
};

// The select list of the resolution join, in the record's field order.
constexpr sql::Statement resolved_rows = sql::Statement::both(
    "SELECT p.id AS profile_id, p.slug AS profile_slug, p.name AS profile_name, v.id AS profile_version_id, "
    "v.version_number, c.id AS capability_id, c.kind AS capability_kind, c.provider_type, c.provider_key, "
    "c.resource_id, c.config AS capability_config, v.persona, v.runtime, v.presentation, v.source "
    "FROM agent_profile_capabilities c JOIN agent_profile_versions v ON v.id = c.profile_version_id "
    "JOIN agent_profiles p ON p.id = v.profile_id WHERE p.id = $1");

TEST_P(ProfileJoinRows, ResolvedCapabilityRowsCarryProfileVersionAndCapability) {
  const Uuid app = add_app("app-one");
  const Uuid profile = add_profile(app, "support");
  Json source = Json::object();
  source["type"] = "openclaw";
  source["resourceId"] = "agent-7";
  const Uuid version = add_version(profile, 3, source);
  Json config = Json::object();
  config["model"] = "gpt-x";
  config["temperature"] = 0.5;
  const Uuid with_resource = add_capability_with(version, std::string("res-1"), config);
  const Uuid without_resource = add_capability_with(version, std::nullopt, Json::object());

  auto rows = run(fetch_all<ResolvedProfileCapabilityRow>(db().pool(), resolved_rows, profile));
  ASSERT_TRUE(rows.has_value()) << rows.error().debug();
  ASSERT_EQ(rows->size(), 2u);
  // The join has no order of its own: find each row by its capability id.
  const auto& named = (*rows)[0].capability_id == with_resource ? (*rows)[0] : (*rows)[1];
  const auto& unnamed = (*rows)[0].capability_id == with_resource ? (*rows)[1] : (*rows)[0];
  EXPECT_EQ(named.capability_id, with_resource);
  EXPECT_EQ(unnamed.capability_id, without_resource);

  EXPECT_EQ(named.profile_id, profile);
  EXPECT_EQ(named.profile_slug, "support");
  EXPECT_EQ(named.profile_name, "Helper");
  EXPECT_EQ(named.profile_version_id, version);
  EXPECT_EQ(named.version_number, 3);
  EXPECT_EQ(named.capability_kind, "chat");
  EXPECT_EQ(named.provider_type, "openai");
  EXPECT_EQ(named.provider_key, "main");
  EXPECT_EQ(named.resource_id, "res-1");
  EXPECT_EQ(named.capability_config.at("model"), "gpt-x");
  EXPECT_EQ(named.capability_config.at("temperature").get<double>(), 0.5);
  EXPECT_TRUE(named.persona.is_object());
  EXPECT_TRUE(named.runtime.is_object());
  EXPECT_EQ(named.presentation.at("title"), "v3");
  EXPECT_EQ(named.source.at("type"), "openclaw");
  EXPECT_EQ(named.source.at("resourceId"), "agent-7");
  EXPECT_FALSE(unnamed.resource_id);
  EXPECT_TRUE(unnamed.capability_config.is_object());
  EXPECT_TRUE(unnamed.capability_config.empty());
}

TEST_P(ProfileJoinRows, ArchivedAgentRowsNeedEveryColumn) {
  const Uuid app = add_app("app-one");
  const Uuid profile = add_profile(app, "support");
  add_binding(profile, "agent-1", "gw-9");
  archive_profile(profile);

  static constexpr sql::Statement bound = sql::Statement::both(
      "SELECT p.id AS profile_id, p.name, b.gateway_id, b.agent_id, '' AS provider_key, b.provider AS "
      "provider_type FROM agent_profiles p JOIN agent_bindings b ON b.profile_id = p.id WHERE p.id = $1 AND "
      "p.archived_at IS NOT NULL");
  auto rows = run(fetch_all<ArchivedAgentRow>(db().pool(), bound, profile));
  ASSERT_TRUE(rows.has_value()) << rows.error().debug();
  ASSERT_EQ(rows->size(), 1u);
  const ArchivedAgentRow& row = rows->front();
  EXPECT_EQ(row.profile_id, profile);
  EXPECT_EQ(row.name, "Helper");
  EXPECT_EQ(row.gateway_id, "gw-9");
  EXPECT_EQ(row.agent_id, "agent-1");
  EXPECT_EQ(row.provider_key, "");
  EXPECT_EQ(row.provider_type, "openclaw");

  // No field is optional: a NULL (here a profile without binding, joined without fallbacks) is a
  // decoding failure, reported as an internal database error.
  const Uuid lone = add_profile(app, "lonely");
  archive_profile(lone);
  static constexpr sql::Statement unbound = sql::Statement::both(
      "SELECT p.id AS profile_id, p.name, b.gateway_id, b.agent_id, '' AS provider_key, 'custom' AS "
      "provider_type FROM agent_profiles p LEFT JOIN agent_bindings b ON b.profile_id = p.id WHERE p.id = $1");
  auto missing = run(fetch_all<ArchivedAgentRow>(db().pool(), unbound, lone));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ApiError::Kind::Database);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProfileJoinRows, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         testing::dialect_name);

}  // namespace profile_join_rows_test
}  // namespace wexo::server::db
