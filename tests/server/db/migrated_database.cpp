/*
 * Seeds rows for tests with plain SQL, except profiles, which go through create_profile. Each
 * statement serves SQLite and PostgreSQL, either as one shared text or as a pair that differs in
 * how the current time is written. The id that one helper returns is the input of the next: App,
 * profile, version, capability.
 */
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::db::testing {

Uuid MigratedDatabaseTest::add_app(const std::string& slug) {
  // $2 is bound once and used twice, so the name equals the slug.
  static constexpr sql::Statement q =
      sql::Statement::both("INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, $2, $2, 'gw', $3)");
  const Uuid id = Uuid::new_v4();
  // Built from the fresh id, so two Apps never share an app_id.
  exec(q, id, slug, "wexo_app_" + id.to_simple_string());
  return id;
}

AgentProfileRow MigratedDatabaseTest::create_app_profile(const Uuid& app, const std::string& slug,
                                                         std::optional<Uuid> id) {
  auto created = run(db().create_profile(id.value_or(Uuid::new_v4()), app, slug, "Name " + slug, std::nullopt));
  // The message is evaluated only on failure, so error() is not read from a successful result. The
  // test goes on after a failure, with an empty row.
  EXPECT_TRUE(created.has_value()) << created.error().debug();
  return created ? std::move(created).value() : AgentProfileRow{};
}

Uuid MigratedDatabaseTest::add_version(const Uuid& profile_id, std::int32_t number, const Json& source, bool archived,
                                       std::optional<Uuid> id) {
  // CASE without ELSE gives NULL, so archived = false leaves archived_at unset.
  static constexpr sql::Statement q{
      .sqlite =
          "INSERT INTO agent_profile_versions (id, profile_id, version_number, persona, runtime, "
          "presentation, source, content_hash, archived_at) VALUES ($1, $2, $3, $4, '{}', $5, $6, 'hash', "
          "CASE WHEN $7 THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END)",
      .postgres =
          "INSERT INTO agent_profile_versions (id, profile_id, version_number, persona, runtime, "
          "presentation, source, content_hash, archived_at) VALUES ($1, $2, $3, $4, '{}', $5, $6, "
          "'hash', CASE WHEN $7 THEN NOW() END)"};
  const Uuid version = id.value_or(Uuid::new_v4());
  Json presentation = Json::object();
  presentation["title"] = "v" + std::to_string(number);
  exec(q, version, profile_id, number, Json::object(), presentation, source, archived);
  return version;
}

void MigratedDatabaseTest::add_capability(const Uuid& version_id, const std::string& kind) {
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, provider_type, provider_key) "
      "VALUES ($1, $2, $3, 'openai', 'main')");
  exec(q, Uuid::new_v4(), version_id, kind);
}

void MigratedDatabaseTest::archive_profile(const Uuid& profile_id) {
  static constexpr sql::Statement q{
      .sqlite = "UPDATE agent_profiles SET archived_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
      .postgres = "UPDATE agent_profiles SET archived_at = NOW() WHERE id = $1"};
  exec(q, profile_id);
}

}  // namespace wexo::server::db::testing
