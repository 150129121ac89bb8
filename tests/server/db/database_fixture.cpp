#include "tests/server/db/database_fixture.hpp"

#include "tests/support/temp_dir.hpp"

namespace wexo::testing {

void DatabaseFixture::SetUp() {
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

void DatabaseFixture::TearDown() {
  if (database_) database_->close();
  database_.reset();
  io_.restart();
  io_.poll();
  if (!folder_.empty()) wexo::testing::remove_tree(folder_);
}

std::int64_t DatabaseFixture::count(std::string_view table) {
  const std::string text = "SELECT COUNT(*) FROM " + std::string(table);
  return value<std::int64_t>(sql::Statement::both(text));
}

server::db::ProjectRecord DatabaseFixture::add_project(std::string slug) {
  server::db::NewProject p;
  p.id = Uuid::new_v4();
  p.slug = std::move(slug);
  p.name = "App";
  auto created = run(database_->create_project(std::move(p)));
  EXPECT_TRUE(created.has_value()) << created.error().debug();
  return created ? std::move(created).value() : server::db::ProjectRecord{};
}

Uuid DatabaseFixture::add_profile(std::optional<Uuid> project_id, std::string slug) {
  static constexpr sql::Statement q =
      sql::Statement::both("INSERT INTO agent_profiles (id, project_id, slug, name) VALUES ($1, $2, $3, $4)");
  const Uuid id = Uuid::new_v4();
  exec(q, id, project_id, slug, std::string("Helper"));
  return id;
}

Uuid DatabaseFixture::add_binding(const Uuid& profile_id, std::string agent_id, std::string gateway_id) {
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id) VALUES ($1, $2, 'openclaw', $3, $4)");
  const Uuid id = Uuid::new_v4();
  exec(q, id, profile_id, gateway_id, agent_id);
  return id;
}

std::string dialect_name(const ::testing::TestParamInfo<sql::Dialect>& info) {
  return info.param == sql::Dialect::sqlite ? "Sqlite" : "Postgres";
}

}  // namespace wexo::testing
