#pragma once
// A migrated Server database on SQLite or the test PostgreSQL, with helpers that seed Apps, profile
// versions and capabilities directly (their own writes have their own methods and tests).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "server/db/database.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/run_async.hpp"

namespace wexo::server::db::testing {

class MigratedDatabaseTest : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  void SetUp() override {
    std::string url;
    if (GetParam() == sql::Dialect::postgres) {
      WEXO_REQUIRE_POSTGRES(server);
      scratch_ = std::make_unique<wexo::testing::ScratchPostgresDatabase>(server);
      url = scratch_->url();
    } else {
      folder_ = std::filesystem::temp_directory_path() / ("wexo-db-" + Uuid::new_v4().to_simple_string());
      std::filesystem::create_directories(folder_);
      url = "sqlite://" + (folder_ / "server.sqlite").string();
    }
    auto opened = run(Database::connect(sql::PoolRuntime{io_.get_executor()}, url, 5));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    database_.emplace(std::move(opened).value());
    auto migrated = run(database_->migrate());
    ASSERT_TRUE(migrated.has_value()) << migrated.error().debug();
  }
  void TearDown() override {
    if (database_) database_->close();
    database_.reset();
    io_.restart();
    io_.poll();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  template <typename T>
  T run(sql::Awaitable<T> work) {
    return wexo::testing::run_on(io_, std::move(work));
  }
  Database& db() { return *database_; }

  // Runs a statement that must succeed.
  template <typename... A>
  void exec(const sql::Statement& statement, const A&... args) {
    auto done = run(execute(db().pool(), statement, args...));
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }

  // A new App with the given slug.
  Uuid add_app(const std::string& slug) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES ($1, $2, $2, 'gw', $3)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, slug, "wexo_app_" + id.to_simple_string());
    return id;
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

  boost::asio::io_context io_;
  std::unique_ptr<wexo::testing::ScratchPostgresDatabase> scratch_;
  std::filesystem::path folder_;
  std::optional<Database> database_;
};

inline std::string dialect_name(const ::testing::TestParamInfo<sql::Dialect>& info) {
  return info.param == sql::Dialect::sqlite ? "Sqlite" : "Postgres";
}

}  // namespace wexo::server::db::testing
