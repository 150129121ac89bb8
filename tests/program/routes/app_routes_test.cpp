// The App routes of the built program, on SQLite and on PostgreSQL: what a new App is made of, the
// field rules of creation and change, who sees and changes which App, the gateway and binding checks
// of a change, and deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "tests/program/support/app_program.hpp"

namespace wexo::cli {
namespace app_routes_test {

using server::auth::DeploymentOperation;

// Apps are created and changed through the routes, while profiles come straight from the database
// layer because bindings need one to point to. Helpers that create something return its id or
// JSON, so a test can build later paths and request bodies from it.
class AppRoutes : public wexo::testing::AppProgramTest {
 protected:
  AppRoutes() : AppProgramTest("app-routes-admin-key-0123456789", "dep_app_routes") {}

  // project_write alone also covers listing and reading, so tests use this credential for GET as
  // well.
  std::string owner(const std::string& subject) const {
    return credential(subject, {DeploymentOperation::project_write});
  }
  // Creates an App through the route; its answer's "app" object.
  Json create(const std::string& body, std::optional<std::string> authorization = kAsAdmin) {
    const Answer made = call("POST", "/v1/apps", body, std::move(authorization));
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json["app"];
  }
  Uuid add_profile(const Uuid& app, const std::string& slug) {
    const Uuid id = Uuid::new_v4();
    auto made = io_.run(db_->create_profile(id, app, slug, "Profile " + slug, std::nullopt));
    // A function returning a value cannot use ASSERT, so a failed insert throws, which GoogleTest
    // reports as a failure of the running test.
    if (!made) throw std::runtime_error("create_profile: " + made.error().debug());
    return id;
  }
  std::string binding(const Uuid& profile, const std::string& agent) {
    // Provider and gateway are fixed, so two bindings of one profile differ only by agent id.
    const Answer made = call("POST", "/v1/bindings",
                             R"({"profileId":")" + profile.to_string() +
                                 R"(","provider":"openclaw","gatewayId":"gw-1","agentId":")" + agent + "\"}");
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json["binding"]["id"].get<std::string>();
  }
};

TEST_P(AppRoutes, CreationMakesThePrimaryDeploymentAndTheRegistrationDistribution) {
  // No slug is sent, so it is derived from the name: "My App" becomes "my-app".
  const Json app = create(R"({"name":"My App"})");
  EXPECT_EQ(app["slug"], "my-app");
  EXPECT_EQ(app["name"], "My App");
  EXPECT_EQ(app["gatewayId"], "");
  EXPECT_EQ(json::write_json(app["bindingIds"]), "[]");
  EXPECT_TRUE(app["description"].is_null());
  EXPECT_EQ(app["enabled"], true);

  const std::string app_id = app["appId"].get<std::string>();
  // 73 is a start of 9 characters plus 64 hex digits, the length of two UUIDs without hyphens. The
  // 13th digit of a version 4 UUID is 4, hence the checks at index 12 and at 32 + 12 = 44.
  ASSERT_EQ(app_id.size(), 73u);
  const std::string hex = app_id.substr(9);
  EXPECT_EQ(hex[12], '4');
  EXPECT_EQ(hex[44], '4');

  const Uuid id = *Uuid::parse(app["id"].get<std::string>());
  const auto rows = deployments(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "development");
  EXPECT_TRUE(rows[0].is_primary);
  EXPECT_TRUE(rows[0].config_sync_enabled);
  EXPECT_EQ(rows[0].trace_mode, "summary");
  EXPECT_FALSE(rows[0].remote_invocation_enabled);

  static constexpr sql::Statement distribution = sql::Statement::both(
      "SELECT id, project_id, deployment_id, name, public_id, status, max_gateways, created_at, revoked_at "
      "FROM runtime_distributions WHERE project_id = $1");
  const auto registration = value<server::db::RuntimeDistributionRow>(distribution, id);
  EXPECT_EQ(registration.name, "App registration");
  // The App's public appId is the public_id of this distribution, so the two values must stay
  // equal.
  EXPECT_EQ(registration.public_id, app_id);
  EXPECT_EQ(registration.max_gateways, 1000);
  EXPECT_EQ(registration.deployment_id, rows[0].id);

  // The same name derives "my-app" again, and that slug is already taken.
  const Answer again = call("POST", "/v1/apps", R"({"name":"My App"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.message(), "resource already exists");
}

TEST_P(AppRoutes, CreationRefusesBadFields) {
  struct Case {
    std::string body;
    int status;
    std::string message;  // empty: not an error body
  };
  // One character over the limit: a name of 128 is accepted further down.
  const std::string long_name(129, 'n');
  const std::string long_description(4097, 'd');
  // A name of blanks counts as empty. An unknown member such as "owner" is refused with 422 here,
  // whereas PATCH accepts unknown members.
  const std::vector<Case> cases = {
      {R"({"name":")" + long_name + "\"}", 400, "invalid name"},
      {R"({"name":"   "})", 400, "invalid name"},
      {R"({"name":"App","description":")" + long_description + "\"}", 400, "invalid description"},
      {R"({"name":"App","slug":"Bad Slug"})", 400,
       "slug must contain 3-64 lowercase letters, numbers, or single hyphens"},
      {R"({"name":"App","slug":"api"})", 400, "slug is reserved"},
      {R"({"name":"App","owner":"x"})", 422, ""},
  };
  // Counted first and compared after the loop, so a refused request that still left an App behind
  // would be noticed, whatever the list held before.
  const std::size_t before = call("GET", "/v1/apps").json["apps"].size();
  for (const Case& c : cases) {
    const Answer refused = call("POST", "/v1/apps", c.body);
    EXPECT_EQ(refused.status, c.status) << c.body.substr(0, 60) << ": " << refused.body;
    if (!c.message.empty()) {
      EXPECT_EQ(refused.message(), c.message) << c.body.substr(0, 60);
    }
  }
  EXPECT_EQ(call("GET", "/v1/apps").json["apps"].size(), before);

  // Trimming comes before the length check: 132 characters are sent and 128 remain, which is still
  // allowed. A description of blanks is stored as null.
  const Json edge = create(R"({"name":"  )" + std::string(128, 'e') + R"(  ","description":"   "})");
  EXPECT_EQ(edge["name"].get<std::string>().size(), 128u);
  EXPECT_TRUE(edge["description"].is_null());
}

TEST_P(AppRoutes, CredentialsSeeAndChangeOnlyTheirOwnApps) {
  const std::size_t before = call("GET", "/v1/apps").json["apps"].size();
  const Json admins = create(R"({"name":"Admin App"})");
  const Json mine = create(R"({"name":"Mine"})", owner("owner-1"));
  const Json theirs = create(R"({"name":"Theirs"})", owner("owner-2"));

  // The list leaves out Apps of others instead of refusing the request, while the admin's list
  // below grows by all three.
  const Answer listed = call("GET", "/v1/apps", std::nullopt, owner("owner-1"));
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json["apps"].size(), 1u);
  EXPECT_EQ(listed.json["apps"][0]["id"], mine["id"]);
  EXPECT_EQ(call("GET", "/v1/apps").json["apps"].size(), before + 3);

  const std::string reader = credential("owner-1", {DeploymentOperation::project_read});
  EXPECT_EQ(call("GET", "/v1/apps/" + mine["id"].get<std::string>(), std::nullopt, reader).status, 200);
  // The empty body asks for no change, so the 403 can only come from the missing write operation.
  EXPECT_EQ(call("PATCH", "/v1/apps/" + mine["id"].get<std::string>(), "{}", reader).status, 403);

  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  // Each call in the loop is expected to be refused, so the Apps survive the DELETE round and the
  // check after the loop can still read one.
  const std::vector<Case> routes = {{"GET", std::nullopt}, {"PATCH", R"({"name":"Taken"})"}, {"DELETE", std::nullopt}};
  for (const Case& route : routes) {
    // An App made by the admin is as closed to owner-1 as one made by owner-2.
    for (const Json& app : {admins, theirs}) {
      const Answer refused =
          call(route.method, "/v1/apps/" + app["id"].get<std::string>(), route.body, owner("owner-1"));
      EXPECT_EQ(refused.status, 403) << route.method << " " << app["name"] << ": " << refused.body;
    }
    // Without any credential nothing is looked up: a missing App and an existing one look the same.
    for (const std::string& id : {mine["id"].get<std::string>(), Uuid::new_v4().to_string()}) {
      EXPECT_EQ(call(route.method, "/v1/apps/" + id, route.body, std::nullopt).status, 401) << route.method;
    }
    // With a valid credential the lookup does happen, so an unknown id gives 404 where an App of
    // someone else gives 403.
    EXPECT_EQ(call(route.method, "/v1/apps/" + Uuid::new_v4().to_string(), route.body, owner("owner-1")).status, 404)
        << route.method;
  }
  // Shows that the refusals had no effect: a PATCH that went through would leave "Taken", and a
  // DELETE would leave nothing to read.
  EXPECT_EQ(call("GET", "/v1/apps/" + theirs["id"].get<std::string>()).json["app"]["name"], "Theirs");
}

TEST_P(AppRoutes, PatchChecksItsMembersAndReplacesTheBindings) {
  const Json app = create(R"({"name":"Patched","description":"old"})");
  const std::string path = "/v1/apps/" + app["id"].get<std::string>();
  const Uuid id = *Uuid::parse(app["id"].get<std::string>());

  std::string too_many = "[";
  // 257 random ids, none of which exists. The expected message is about the count, so the limit is
  // checked before the ids are looked up.
  for (int i = 0; i < 257; ++i) too_many += (i ? ",\"" : "\"") + Uuid::new_v4().to_string() + "\"";
  too_many += "]";
  // This binding exists but hangs on a profile of another App. It gets the same answer as one that
  // does not exist.
  const Json other = create(R"({"name":"Other"})");
  const std::string foreign =
      binding(add_profile(*Uuid::parse(other["id"].get<std::string>()), "elsewhere"), "agent-x");
  struct Case {
    std::string body;
    std::string message;
  };
  // "Health" is reported as reserved, not as badly formed, so the slug is put in lower case before
  // it is checked.
  const std::vector<Case> cases = {
      {R"({"gatewayId":""})", "invalid agent gateway id length"},
      {R"({"gatewayId":"a/b"})", "invalid agent gateway id characters"},
      {R"({"name":""})", "invalid name"},
      {R"({"slug":"Health"})", "slug is reserved"},
      {R"({"bindingIds":)" + too_many + "}", "a project supports at most 256 bindings"},
      {R"({"bindingIds":[")" + foreign + "\"]}", "project bindings must exist"},
  };
  for (const Case& c : cases) {
    const Answer refused = call("PATCH", path, c.body);
    EXPECT_EQ(refused.status, 400) << c.body.substr(0, 60) << ": " << refused.body;
    EXPECT_EQ(refused.message(), c.message) << c.body.substr(0, 60);
  }

  const Uuid profile = add_profile(id, "support");
  const std::string first = binding(profile, "agent-a");
  const std::string second = binding(profile, "agent-b");
  // The ids are sent in the reverse of creation order, and the answer must keep the order sent.
  // Members left out, such as the description, stay as they were.
  const Answer bound = call("PATCH", path, R"({"bindingIds":[")" + second + R"(",")" + first + R"("],"ignored":1})");
  ASSERT_EQ(bound.status, 200) << bound.body;
  EXPECT_EQ(json::write_json(bound.json["app"]["bindingIds"]), "[\"" + second + "\",\"" + first + "\"]");
  EXPECT_EQ(bound.json["app"]["description"], "old");

  // The list given replaces the old one, so an empty list removes the bindings. The slug is
  // trimmed and put in lower case.
  const Answer cleared = call("PATCH", path, R"({"description":"  ","bindingIds":[],"slug":" Renamed-App "})");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_TRUE(cleared.json["app"]["description"].is_null());
  EXPECT_EQ(json::write_json(cleared.json["app"]["bindingIds"]), "[]");
  EXPECT_EQ(cleared.json["app"]["slug"], "renamed-app");
  // Reading the App again shows that the PATCH answer matches what was stored. The path uses the
  // id, so it still works after the slug has changed.
  EXPECT_EQ(json::write_json(call("GET", path).json["app"]), json::write_json(cleared.json["app"]));

  // "other" is the slug derived for the second App created above.
  EXPECT_EQ(call("PATCH", path, R"({"slug":"other"})").status, 409);
}

TEST_P(AppRoutes, ANewGatewayMustBeActiveAndTheCallersOwn) {
  const Json app = create(R"({"name":"Gatewayed"})", owner("owner-1"));
  const std::string path = "/v1/apps/" + app["id"].get<std::string>();
  add_gateway("gw-mine", "owner-1");
  add_gateway("gw-theirs", "owner-2");
  // Owned by the caller, so its refusal below can only be due to the revocation.
  add_gateway("gw-revoked", "owner-1");
  revoke_gateway("gw-revoked");

  struct Case {
    std::string gateway;
    bool as_admin;
    int status;
  };
  // The admin may take a gateway of another owner, but not an unknown or revoked one. Order
  // matters: the two accepted changes come last, and " gw-mine " must be the final one because the
  // checks after the loop expect it, trimmed.
  const std::vector<Case> cases = {
      {"gw-unknown", false, 404}, {"gw-unknown", true, 404}, {"gw-theirs", false, 403}, {"gw-revoked", false, 403},
      {"gw-revoked", true, 403},  {"gw-theirs", true, 200},  {" gw-mine ", false, 200},
  };
  const Uuid id = *Uuid::parse(app["id"].get<std::string>());
  const Uuid primary = deployments(id).front().id;
  for (const Case& c : cases) {
    const Answer answer = call("PATCH", path, R"({"gatewayId":")" + c.gateway + "\"}",
                               c.as_admin ? std::optional<std::string>(kAsAdmin) : owner("owner-1"));
    EXPECT_EQ(answer.status, c.status) << c.gateway << (c.as_admin ? " (admin)" : "") << ": " << answer.body;
  }
  EXPECT_EQ(call("GET", path).json["app"]["gatewayId"], "gw-mine");
  // Exactly one entry: the change replaced gw-theirs on the primary deployment instead of adding a
  // second gateway beside it.
  EXPECT_EQ(gateways_of(primary), std::vector<std::string>{"gw-mine"});
}

TEST_P(AppRoutes, DeletionTakesTheAppAway) {
  const Json app = create(R"({"name":"Doomed"})");
  const std::string path = "/v1/apps/" + app["id"].get<std::string>();
  const Answer deleted = call("DELETE", path);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  const Answer gone = call("GET", path);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.message(), "resource not found");
  // Deleting again is not a silent success: the App is looked up first and is no longer there.
  EXPECT_EQ(call("DELETE", path).status, 404);
  // Read from the database, not through a route, so deployment rows left behind by the deletion
  // would show up here.
  EXPECT_TRUE(deployments(*Uuid::parse(app["id"].get<std::string>())).empty());
}

// Each test above runs twice, once for each dialect, so expected values must hold on both
// databases.
INSTANTIATE_TEST_SUITE_P(BothDialects, AppRoutes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace app_routes_test
}  // namespace wexo::cli
