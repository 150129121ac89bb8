#pragma once
// The two-dialect database fixture with helpers that seed Apps, profile versions and capabilities
// directly (their own writes have their own methods and tests).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/db/profile_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::db::testing {

class MigratedDatabaseTest : public wexo::testing::DatabaseFixture {
 protected:
  // A new App with the given slug.
  Uuid add_app(const std::string& slug) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, $2, $2, 'gw', $3)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, slug, "wexo_app_" + id.to_simple_string());
    return id;
  }

  // A profile of the App made through create_profile, named "Name <slug>" (ids as in the result).
  AgentProfileRow create_app_profile(const Uuid& app, const std::string& slug, std::optional<Uuid> id = std::nullopt) {
    auto created = run(db().create_profile(id.value_or(Uuid::new_v4()), app, slug, "Name " + slug, std::nullopt));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? std::move(created).value() : AgentProfileRow{};
  }

  // A version row of the profile, with the given id (a random one by default).
  Uuid add_version(const Uuid& profile_id, std::int32_t number, const Json& source = Json::object(),
                   bool archived = false, std::optional<Uuid> id = std::nullopt) {
    static constexpr sql::Statement q{
        .sqlite = "INSERT INTO agent_profile_versions (id, profile_id, version_number, persona, runtime, "
                  "presentation, source, content_hash, archived_at) VALUES ($1, $2, $3, $4, '{}', $5, $6, 'hash', "
                  "CASE WHEN $7 THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END)",
        .postgres = "INSERT INTO agent_profile_versions (id, profile_id, version_number, persona, runtime, "
                    "presentation, source, content_hash, archived_at) VALUES ($1, $2, $3, $4, '{}', $5, $6, "
                    "'hash', CASE WHEN $7 THEN NOW() END)"};
    const Uuid version = id.value_or(Uuid::new_v4());
    Json presentation = Json::object();
    presentation["title"] = "v" + std::to_string(number);
    exec(q, version, profile_id, number, Json::object(), presentation, source, archived);
    return version;
  }

  void add_capability(const Uuid& version_id, const std::string& kind) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, provider_type, provider_key) "
        "VALUES ($1, $2, $3, 'openai', 'main')");
    exec(q, Uuid::new_v4(), version_id, kind);
  }

  void archive_profile(const Uuid& profile_id) {
    static constexpr sql::Statement q{
        .sqlite = "UPDATE agent_profiles SET archived_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
        .postgres = "UPDATE agent_profiles SET archived_at = NOW() WHERE id = $1"};
    exec(q, profile_id);
  }
};

using wexo::testing::dialect_name;

}  // namespace wexo::server::db::testing
