// The App-scoped loaders of bindings and endpoints, and whether a gateway serves an App, on both
// dialects.
#include <gtest/gtest.h>

#include <functional>

#include "server/api/gateway_membership.hpp"
#include "server/api/project_loaders.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "tests/server/db/deployment_fixture.hpp"

namespace wexo::server::api {
namespace project_loaders_test {

// Stores Apps, profiles, bindings and endpoints in the fixture's database and checks which of them
// the loaders hand back for a given App. A record counts as the App's through its profile, and an
// endpoint also needs its binding's profile to be the App's. Refusals share one NotFound error.
// The second test asks whether a gateway serves an App, either by the id in the App row or by an
// assignment to one of the App's deployments.
class ProjectLoaders : public wexo::testing::DeploymentFixture {
 protected:
  Uuid add_endpoint(const Uuid& profile_id, const Uuid& binding_id, std::string slug) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id) VALUES ($1, $2, 'E', $3, $4)");
    // The id is made here and bound as a parameter, so it can be returned without reading the row
    // back.
    const Uuid id = Uuid::new_v4();
    exec(q, id, slug, profile_id, binding_id);
    return id;
  }
  void archive(const Uuid& profile_id) {
    // Reusing the row's own updated_at gives a non-null archived_at without binding a timestamp.
    exec(sql::Statement::both("UPDATE agent_profiles SET archived_at = updated_at WHERE id = $1"), profile_id);
  }
};

TEST_P(ProjectLoaders, OnlyRecordsOfTheAppsUnarchivedProfilesAreFound) {
  const Uuid app = add_project("app").id;
  const Uuid other_app = add_project("other").id;
  const Uuid own = add_profile(app, "own");
  const Uuid archived = add_profile(app, "archived");
  const Uuid foreign = add_profile(other_app, "foreign");
  const Uuid own_binding = add_binding(own, "agent-1");
  const Uuid archived_binding = add_binding(archived, "agent-2");
  const Uuid foreign_binding = add_binding(foreign, "agent-3");
  const Uuid own_endpoint = add_endpoint(own, own_binding, "own");
  const Uuid archived_endpoint = add_endpoint(archived, archived_binding, "archived");
  const Uuid foreign_endpoint = add_endpoint(foreign, foreign_binding, "foreign");
  // The endpoint's profile is the App's, its binding's profile is not.
  const Uuid mixed_endpoint = add_endpoint(own, foreign_binding, "mixed");
  // Archiving touches the profile row alone. The binding and endpoint rows stay as inserted, so
  // their refusal below has to come from the state of the profile.
  archive(archived);

  auto binding = run(load_binding_in_project(db(), app, own_binding));
  ASSERT_TRUE(binding.has_value()) << binding.error().debug();
  EXPECT_EQ(binding->id, own_binding);
  EXPECT_EQ(binding->agent_id, "agent-1");
  auto endpoint = run(load_endpoint_in_project(db(), app, own_endpoint));
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().debug();
  EXPECT_EQ(endpoint->slug, "own");
  // The other App sees its own records.
  EXPECT_TRUE(run(load_endpoint_in_project(db(), other_app, foreign_endpoint)).has_value());

  struct Case {
    std::string name;
    std::function<Result<void, ApiError>()> load;
  };
  // Project and id are captured by value because these parameters end when binding_in returns,
  // while the stored function runs later in the loop. The loaded record is dropped, so that both
  // loaders fit the one signature of Case::load.
  auto binding_in = [&](Uuid project, Uuid id) {
    return [this, project, id]() -> Result<void, ApiError> {
      auto r = run(load_binding_in_project(db(), project, id));
      if (!r) return unexpected(r.error());
      return {};
    };
  };
  auto endpoint_in = [&](Uuid project, Uuid id) {
    return [this, project, id]() -> Result<void, ApiError> {
      auto r = run(load_endpoint_in_project(db(), project, id));
      if (!r) return unexpected(r.error());
      return {};
    };
  };
  // The mixed endpoint appears twice on purpose. Seen from app its own profile matches and its
  // binding's does not; seen from other_app it is the other way round. A loader that checked just
  // one of the two profiles would let one of these cases through.
  const std::vector<Case> cases = {
      {"binding of an archived profile", binding_in(app, archived_binding)},
      {"binding of another App's profile", binding_in(app, foreign_binding)},
      {"unknown binding", binding_in(app, Uuid::new_v4())},
      {"binding in an unknown App", binding_in(Uuid::new_v4(), own_binding)},
      {"endpoint of an archived profile", endpoint_in(app, archived_endpoint)},
      {"endpoint of another App's profile", endpoint_in(app, foreign_endpoint)},
      {"endpoint whose binding is of another App's profile", endpoint_in(app, mixed_endpoint)},
      {"the same endpoint seen from the binding's App", endpoint_in(other_app, mixed_endpoint)},
      {"unknown endpoint", endpoint_in(app, Uuid::new_v4())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = c.load();
    ASSERT_FALSE(refused.has_value());
    // Kind and message are the same for archived, foreign and unknown records, so an answer does
    // not reveal that an id exists in another App.
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::NotFound) << refused.error().debug();
    EXPECT_EQ(refused.error().body_message(), "resource not found");
  }
}

TEST_P(ProjectLoaders, AGatewayServesItsOwnAppAndTheAppsThatAssignIt) {
  const db::ProjectRecord app = add_project("app");
  const Uuid staging = add_deployment(app.id, "staging", from_unix_ms(2'000'000));
  assign(staging, "gw-assigned");
  // The owning gateway is set on a copy in memory and never written to the database. A match on
  // "gw-own" can therefore come just from the row passed in, while "gw-assigned" is found through
  // the stored assignment of the staging deployment.
  db::ProjectRecord owned = app;
  owned.gateway_id = "gw-own";

  struct Case {
    // Points at app or owned above, which outlive the list of cases.
    const db::ProjectRow* app;
    std::string gateway_id;
    bool serves;
  };
  // "gw-own" is true for owned and false for app, although both carry the same App id, because the
  // rows differ in gateway_id alone. "GW-OWN" shows that ids are compared with their case.
  const std::vector<Case> cases = {
      {&owned, "gw-own", true},    {&owned, "gw-assigned", true}, {&app, "gw-assigned", true}, {&app, "gw-own", false},
      {&owned, "gw-other", false}, {&owned, "GW-OWN", false},     {&app, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway_id);
    auto serves = run(gateway_serves_app(db(), *c.app, c.gateway_id));
    // A gateway that does not serve the App is a successful false, not an error, so the result is
    // checked before its value.
    ASSERT_TRUE(serves.has_value()) << serves.error().debug();
    EXPECT_EQ(*serves, c.serves);
  }
}

// The TEST_P bodies above are just patterns; this line creates the runs, one set for each dialect.
WEXO_INSTANTIATE_DIALECTS(ProjectLoaders);

}  // namespace project_loaders_test
}  // namespace wexo::server::api
