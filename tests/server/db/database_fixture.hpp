#pragma once
// A migrated Server database on either dialect, for the tests of Database methods: SQLite in a
// temporary folder always, PostgreSQL on a scratch database when the test server is configured.
// Compiled once, in database_fixture.cpp, but for the helpers that take any statement.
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

namespace wexo::testing {

class DatabaseFixture : public ::testing::TestWithParam<sql::Dialect> {
 protected:
  void SetUp() override;
  void TearDown() override;

  sql::Dialect dialect() const { return GetParam(); }
  // The URL of the scratch database the handle opened.
  const std::string& url() const { return url_; }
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
  std::int64_t count(std::string_view table);

  // An App named "App" with that slug, made through create_project.
  server::db::ProjectRecord add_project(std::string slug);

  // A profile of the App (or of none) and a binding of that profile to an agent.
  Uuid add_profile(std::optional<Uuid> project_id, std::string slug = "helper");
  Uuid add_binding(const Uuid& profile_id, std::string agent_id, std::string gateway_id = "gw-1");

 private:
  boost::asio::io_context io_;
  std::unique_ptr<ScratchPostgresDatabase> scratch_;
  std::filesystem::path folder_;
  std::string url_;
  std::optional<server::Database> database_;
};

std::string dialect_name(const ::testing::TestParamInfo<sql::Dialect>& info);

}  // namespace wexo::testing

#define WEXO_INSTANTIATE_DIALECTS(suite)                                                                    \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite,                                                                 \
                           ::testing::Values(::wexo::sql::Dialect::sqlite, ::wexo::sql::Dialect::postgres), \
                           ::wexo::testing::dialect_name)
