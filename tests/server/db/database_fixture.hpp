#pragma once
// A migrated Server database on either dialect, for the tests of Database methods: SQLite in a
// temporary folder always, PostgreSQL on a scratch database when the test server is configured.
//
//   class AppQueries : public wexo::testing::DatabaseFixture {};
//   TEST_P(AppQueries, ...) { auto app = run(db().get_project(id)); }
//   WEXO_INSTANTIATE_DIALECTS(AppQueries);

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "server/db/database.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"
#include "tests/support/postgres.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::testing {

class DatabaseFixture : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == sql::Dialect::postgres) {
      WEXO_REQUIRE_POSTGRES(server);
      scratch_ = std::make_unique<ScratchPostgresDatabase>(server);
      url_ = scratch_->url();
    } else {
      folder_ = std::filesystem::temp_directory_path() / ("wexo-db-" + Uuid::new_v4().to_simple_string());
      std::filesystem::create_directories(folder_);
      url_ = "sqlite://" + (folder_ / "server.sqlite").string();
    }
    auto opened = run(server::Database::connect(sql::PoolRuntime{io_.get_executor()}, url_, 5));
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
    if (!folder_.empty()) wexo::testing::remove_tree(folder_);
  }

  sql::Dialect dialect() const { return GetParam(); }
  server::Database& db() { return *database_; }

  template <typename T>
  T run(sql::Awaitable<T> work) {
    return run_on(io_, std::move(work));
  }

  // Runs one statement with bound values on the pool; it must succeed. Returns the rows changed.
  template <typename... A>
  std::int64_t exec(const sql::Statement& statement, const A&... args) {
    auto done = run(database_->pool().execute(statement, args...));
    EXPECT_TRUE(done.has_value()) << done.error().debug() << "\nin: " << statement.text(dialect());
    return done ? *done : -1;
  }
  // The one value of a one-row query.
  template <typename T, typename... A>
  T value(const sql::Statement& statement, const A&... args) {
    auto row = run(database_->pool().fetch_one<T>(statement, args...));
    EXPECT_TRUE(row.has_value()) << row.error().debug() << "\nin: " << statement.text(dialect());
    return row ? std::move(row).value() : T{};
  }
  std::int64_t count(std::string_view table) {
    const std::string text = "SELECT COUNT(*) FROM " + std::string(table);
    return value<std::int64_t>(sql::Statement::both(text));
  }

  // An App named "App" with that slug, made through create_project.
  server::db::ProjectRecord add_project(std::string slug) {
    server::db::NewProject p;
    p.id = Uuid::new_v4();
    p.slug = std::move(slug);
    p.name = "App";
    auto created = run(database_->create_project(std::move(p)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? std::move(created).value() : server::db::ProjectRecord{};
  }

  // A profile of the App (or of none) and a binding of that profile to an agent.
  Uuid add_profile(std::optional<Uuid> project_id, std::string slug = "helper") {
    static constexpr sql::Statement q =
        sql::Statement::both("INSERT INTO agent_profiles (id, project_id, slug, name) VALUES ($1, $2, $3, $4)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, project_id, slug, std::string("Helper"));
    return id;
  }
  Uuid add_binding(const Uuid& profile_id, std::string agent_id, std::string gateway_id = "gw-1") {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id) VALUES ($1, $2, 'openclaw', $3, $4)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, profile_id, gateway_id, agent_id);
    return id;
  }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<ScratchPostgresDatabase> scratch_;
  std::filesystem::path folder_;
  std::string url_;
  std::optional<server::Database> database_;
};

inline std::string dialect_name(const ::testing::TestParamInfo<sql::Dialect>& info) {
  return info.param == sql::Dialect::sqlite ? "Sqlite" : "Postgres";
}

}  // namespace wexo::testing

#define WEXO_INSTANTIATE_DIALECTS(suite)                                                                      \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(::wexo::sql::Dialect::sqlite, ::wexo::sql::Dialect::postgres), \
                           ::wexo::testing::dialect_name)
