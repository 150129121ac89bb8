#pragma once
// The two-dialect database fixture with helpers that seed Apps, profile versions and capabilities
// directly (their own writes have their own methods and tests). Compiled once, in
// migrated_database.cpp.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/db/profile_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::db::testing {

class MigratedDatabaseTest : public wexo::testing::DatabaseFixture {
 protected:
  // A new App with the given slug.
  Uuid add_app(const std::string& slug);

  // A profile of the App made through create_profile, named "Name <slug>" (ids as in the result).
  AgentProfileRow create_app_profile(const Uuid& app, const std::string& slug, std::optional<Uuid> id = std::nullopt);

  // A version row of the profile, with the given id (a random one by default).
  Uuid add_version(const Uuid& profile_id, std::int32_t number, const Json& source = Json::object(),
                   bool archived = false, std::optional<Uuid> id = std::nullopt);

  void add_capability(const Uuid& version_id, const std::string& kind);

  void archive_profile(const Uuid& profile_id);
};

using wexo::testing::dialect_name;

}  // namespace wexo::server::db::testing
