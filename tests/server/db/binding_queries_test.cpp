// Binding and endpoint reads and deletes, and the provider connection rows, on both dialects.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json/reader.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/db/query.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::db {
namespace binding_queries_test {

class BindingQueries : public wexo::testing::DatabaseFixture {
 protected:
  Uuid add_endpoint(const Uuid& profile, const Uuid& binding, std::string slug, bool enabled = true) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id, enabled, request_timeout_ms) "
        "VALUES ($1, $2, 'Endpoint', $3, $4, $5, 45000)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, slug, profile, binding, enabled);
    return id;
  }
  Uuid add_project(std::string slug) { return DatabaseFixture::add_project(std::move(slug)).id; }
  void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
};

TEST_P(BindingQueries, ReadsBindingsAndEndpointsOfEveryApp) {
  EXPECT_TRUE(run(db().list_bindings())->empty());
  EXPECT_TRUE(run(db().list_endpoints())->empty());

  const Uuid first_profile = add_profile(add_project("one"));
  const Uuid second_profile = add_profile(add_project("two"));
  const Uuid first = add_binding(first_profile, "agent-1");
  pause();
  const Uuid second = add_binding(second_profile, "agent-2", "gw-2");
  const Uuid endpoint = add_endpoint(first_profile, first, "disabled", false);

  auto binding = run(db().get_binding(second));
  ASSERT_TRUE(binding.has_value()) << binding.error().debug();
  EXPECT_EQ(binding->profile_id, second_profile);
  EXPECT_EQ(binding->provider, "openclaw");
  EXPECT_EQ(binding->gateway_id, "gw-2");
  EXPECT_EQ(binding->agent_id, "agent-2");
  EXPECT_TRUE(binding->config.is_object());
  EXPECT_TRUE(binding->config.empty());

  auto bindings = run(db().list_bindings());
  ASSERT_TRUE(bindings.has_value()) << bindings.error().debug();
  ASSERT_EQ(bindings->size(), 2u);
  EXPECT_EQ((*bindings)[0].id, first);
  EXPECT_EQ((*bindings)[1].id, second);

  auto row = run(db().get_endpoint(endpoint));
  ASSERT_TRUE(row.has_value()) << row.error().debug();
  EXPECT_EQ(row->slug, "disabled");
  EXPECT_FALSE(row->enabled);
  EXPECT_EQ(row->request_timeout_ms, 45000);
  EXPECT_EQ(row->binding_id, first);
  EXPECT_EQ(run(db().list_endpoints())->size(), 1u);

  for (auto missing : {run(db().get_binding(Uuid::new_v4())).error(), run(db().get_endpoint(Uuid::new_v4())).error()}) {
    EXPECT_EQ(missing.kind(), ApiError::Kind::NotFound);
  }
}

TEST_P(BindingQueries, ABindingInUseByAnEndpointCannotBeDeleted) {
  const Uuid project = add_project("app");
  const Uuid profile = add_profile(project);
  const Uuid binding = add_binding(profile, "agent-1");
  exec(sql::Statement::both("INSERT INTO project_bindings (project_id, binding_id) VALUES ($1, $2)"), project, binding);
  const Uuid endpoint = add_endpoint(profile, binding, "helper");

  auto refused = run(db().delete_binding(binding));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(refused.error().display(), "referenced resource does not exist");
  EXPECT_TRUE(run(db().get_binding(binding)).has_value());
  EXPECT_TRUE(run(db().get_endpoint(endpoint)).has_value());
  EXPECT_EQ(count("project_bindings"), 1);

  ASSERT_TRUE(run(db().delete_endpoint(endpoint)).has_value());
  auto again = run(db().delete_endpoint(endpoint));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), ApiError::Kind::NotFound);

  auto deleted = run(db().delete_binding(binding));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().debug();
  EXPECT_EQ(count("project_bindings"), 0);
  EXPECT_EQ(run(db().get_binding(binding)).error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(run(db().delete_binding(binding)).error().kind(), ApiError::Kind::NotFound);
}

TEST_P(BindingQueries, ProviderConnectionRowsDecodeWithAndWithoutTheirSecret) {
  const Uuid project = add_project("providers");
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO provider_connections (id, project_id, provider_key, name, provider_type, base_url, config, "
      "encrypted_secret_json, secret_keys, display_secret, source_kind, source_key) "
      "VALUES ($1, $2, 'openclaw', 'OpenClaw', 'openclaw', 'http://127.0.0.1:1', $3, 'sealed', $4, $5, "
      "'registry', 'openclaw')");
  const Uuid plain = Uuid::new_v4();
  exec(insert, plain, project, *json::read_json(R"({"b":1,"a":{"x":true}})"),
       std::vector<std::string>{"apiKey", "token"}, std::optional<std::string>("****abcd"));
  static constexpr sql::Statement select =
      sql::Statement::both("SELECT " WEXO_PROVIDER_CONNECTION_COLUMNS " FROM provider_connections WHERE id = $1");
  static constexpr sql::Statement select_secret = sql::Statement::both(
      "SELECT id, project_id, provider_key, source_kind, source_key, name, provider_type, base_url, config, "
      "encrypted_secret_json, secret_keys, display_secret, status, last_checked_at, created_at, updated_at "
      "FROM provider_connections WHERE id = $1");
  auto row = run(fetch_one<ProviderConnectionRow>(db().pool(), select, plain));
  ASSERT_TRUE(row.has_value()) << row.error().debug();
  EXPECT_EQ(row->project_id, project);
  EXPECT_EQ(row->source_kind, "registry");
  EXPECT_EQ(row->config["a"]["x"], true);
  EXPECT_EQ(row->secret_keys, (std::vector<std::string>{"apiKey", "token"}));
  EXPECT_EQ(row->display_secret, "****abcd");
  EXPECT_EQ(row->status, "configured");
  EXPECT_EQ(row->last_checked_at, std::nullopt);
  auto secret = run(fetch_one<ProviderConnectionSecretRow>(db().pool(), select_secret, plain));
  ASSERT_TRUE(secret.has_value()) << secret.error().debug();
  EXPECT_EQ(secret->encrypted_secret_json, "sealed");
  EXPECT_EQ(secret->provider_key, "openclaw");
  // The secret row cannot be read from a statement that leaves the secret out.
  EXPECT_FALSE(run(fetch_one<ProviderConnectionSecretRow>(db().pool(), select, plain)).has_value());
}

WEXO_INSTANTIATE_DIALECTS(BindingQueries);

}  // namespace binding_queries_test
}  // namespace wexo::server::db
