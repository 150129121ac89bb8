// The deployment routes of the built program, on SQLite and on PostgreSQL: creation, settings,
// deletion and listing of an App's deployments, promotion, release activation and gateway
// assignment, with their refusals. What connected gateways are told is shown in-process
// (tests/server/api/deployment_notice_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/json/writer.hpp"
#include "server/db/release_rows.hpp"
#include "tests/program/support/app_program.hpp"

namespace wexo::cli {
namespace deployment_routes_test {

using server::auth::DeploymentOperation;

// The fixture for the deployment routes: SetUp creates the App "demo" for owner-1, which begins
// with one primary deployment named "development". Tests act through HTTP with call(), while the
// helpers write to and read from the database directly, to prepare rows the tests need and to
// check what was really stored.
class DeploymentRoutes : public wexo::testing::AppProgramTest {
 protected:
  DeploymentRoutes() : AppProgramTest("deployment-routes-admin-key-0123456789", "dep_deployment_routes") {}

  void SetUp() override {
    AppProgramTest::SetUp();
    // Adding the App needs the environment set up by the base class, and a skip or fatal failure
    // there does not stop this function by itself.
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = add_app("demo", "owner-1");
  }
  // Passed as the last argument of call() where a test acts as the App's owner. An explicit
  // std::nullopt there sends no credential, which these routes answer with 401.
  std::string owner() const { return credential("owner-1", {DeploymentOperation::project_write}); }
  std::string base() const { return "/v1/apps/demo/deployments"; }
  // Creates a deployment that must succeed and returns the "deployment" object of the answer.
  // Refused creations go through call() directly, since this helper expects 201.
  Json create(const std::string& body) {
    const Answer made = call("POST", base(), body);
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json["deployment"];
  }
  // Inserts the release row directly, without a route. The version's digit completes the digest,
  // so version 2 ends in "a2" and each release has its own. The digest has 64 characters only for
  // versions 1 to 9; version 10 would make it 65.
  void add_release(std::int64_t version) {
    auto made = io_.run(db_->insert_runtime_release(Uuid::new_v4(), app_.id, version,
                                                    "sha256:" + std::string(63, 'a') + std::to_string(version),
                                                    Json::object(), std::nullopt));
    ASSERT_TRUE(made.has_value()) << made.error().debug();
  }
  // An ownerless gateway on the primary deployment.
  void serve_primary_gateway() {
    add_gateway("gw-dev");
    // front() is the primary deployment because deployments() lists it first, which the promotion
    // test confirms after the flag has moved.
    auto assigned = io_.run(db_->assign_deployment_gateway(app_.id, deployments(app_.id).front().id, "gw-dev"));
    ASSERT_TRUE(assigned.has_value()) << assigned.error().debug();
  }
  // Reads the App again from the database, since promotion and assignment can change its gateway
  // after app_ was filled. A failed read gives "<error>", which no expected gateway id equals.
  std::string app_gateway() {
    auto app = io_.run(db_->get_project(app_.id));
    return app ? app->gateway_id : "<error>";
  }

  // The App as it was when SetUp created it. Later changes do not reach this copy, so tests take
  // only its id from it.
  server::db::ProjectRecord app_;
};

TEST_P(DeploymentRoutes, CreateNormalizesTheNameAndRefusesBadSettings) {
  // The name is trimmed and lowercased, so " Staging " is stored as "staging". The checks that
  // follow pin the settings a deployment gets when the body gives only a name.
  const Json staging = create(R"({"name":" Staging "})");
  EXPECT_EQ(staging["name"], "staging");
  EXPECT_EQ(staging["isPrimary"], false);
  EXPECT_TRUE(staging["activeReleaseVersion"].is_null());
  EXPECT_EQ(staging["traceMode"], "summary");
  EXPECT_EQ(staging["configSyncEnabled"], true);
  EXPECT_EQ(staging["remoteInvocationEnabled"], false);
  // Comparing the written JSON shows that the list is present and empty, and not null.
  EXPECT_EQ(json::write_json(staging["gatewayIds"]), "[]");
  EXPECT_EQ(json::write_json(staging["applyStates"]), "[]");
  EXPECT_EQ(staging["projectId"], app_.id.to_string());

  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // Names are normalized before the uniqueness check, so "STAGING" collides with "staging".
  // traceMode is not normalized: "Full" and " full" are both refused. "ab" is one character too
  // short, while "a--b" is long enough but has a double hyphen.
  const std::vector<Case> cases = {
      {R"({"name":"development"})", 409, "resource already exists"},
      {R"({"name":"STAGING"})", 409, "resource already exists"},
      {R"({"name":"review","traceMode":"Full"})", 400, "traceMode must be off, summary, or full"},
      {R"({"name":"review","traceMode":" full"})", 400, "traceMode must be off, summary, or full"},
      {R"({"name":"ab"})", 400, "slug must contain 3-64 lowercase letters, numbers, or single hyphens"},
      {R"({"name":"a--b"})", 400, "slug must contain 3-64 lowercase letters, numbers, or single hyphens"},
  };
  for (const Case& c : cases) {
    const Answer refused = call("POST", base(), c.body);
    EXPECT_EQ(refused.status, c.status) << c.body << ": " << refused.body;
    EXPECT_EQ(refused.message(), c.message) << c.body;
  }
  // The body is read before the credential, and the credential before the App.
  EXPECT_EQ(call("POST", base(), R"({"name":"review","extra":1})", std::nullopt).status, 422);
  EXPECT_EQ(call("POST", "/v1/apps/nowhere/deployments", R"({"name":"review"})", std::nullopt).status, 401);
  EXPECT_EQ(call("POST", "/v1/apps/nowhere/deployments", R"({"name":"review"})").status, 404);
  // The App's slug in the path is matched exactly, so DEMO is not found, unlike deployment names
  // in the path, which may be in another case.
  EXPECT_EQ(call("POST", "/v1/apps/DEMO/deployments", R"({"name":"review"})").status, 404);

  // The name "review" is still free because the attempts above were refused. Each setting is the
  // opposite of its default or differs from it, so one that was ignored would show.
  const Json full =
      create(R"({"name":"review","traceMode":"full","configSyncEnabled":false,"remoteInvocationEnabled":true})");
  EXPECT_EQ(full["traceMode"], "full");
  EXPECT_EQ(full["configSyncEnabled"], false);
  EXPECT_EQ(full["remoteInvocationEnabled"], true);

  const Answer listed = call("GET", base(), std::nullopt, owner());
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::vector<std::string> names;
  for (const Json& row : listed.json["deployments"]) names.push_back(row["name"].get<std::string>());
  // The primary comes first and the others follow in order of creation; by alphabet, "review"
  // would stand before "staging". The list also shows that refused creations left no row.
  EXPECT_EQ(names, (std::vector<std::string>{"development", "staging", "review"}));
  // A deployment's keys leave in the view's own order, the two lists last.
  const std::regex first_listed(
      R"(\{"deployments":\[\{"id":"[0-9a-f-]{36}","projectId":"[0-9a-f-]{36}","name":"development",)"
      R"("isPrimary":true,"configSyncEnabled":(true|false),"traceMode":"[a-z]+",)"
      R"("remoteInvocationEnabled":(true|false),)"
      R"("activeReleaseVersion":(null|[0-9]+),"createdAt":"[^"]+","updatedAt":"[^"]+",)"
      R"("gatewayIds":\[[^\]]*\],"applyStates":\[[^\]]*\]\},.*)");
  EXPECT_TRUE(std::regex_match(listed.body, first_listed)) << listed.body;
}

TEST_P(DeploymentRoutes, PatchChangesOnlyWhatItNamesAndDeleteSparesThePrimary) {
  const Json staging = create(R"({"name":"staging"})");
  // Times are kept to the millisecond: the update must come in a later one to show a new time.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // An empty patch is accepted and still renews updatedAt. The name in the path is normalized, so
  // STAGING finds "staging".
  const Answer touched = call("PATCH", base() + "/STAGING", "{}", owner());
  ASSERT_EQ(touched.status, 200) << touched.body;
  // The expected object is the created one with only the new time put in, so comparing the whole
  // object proves that no other field moved. The check after it shows that the time did change.
  Json expected = staging;
  expected["updatedAt"] = touched.json["deployment"]["updatedAt"];
  EXPECT_EQ(json::write_json(touched.json["deployment"]), json::write_json(expected));
  EXPECT_NE(touched.json["deployment"]["updatedAt"], staging["updatedAt"]);

  const Answer changed = call("PATCH", base() + "/staging", R"({"traceMode":"off","configSyncEnabled":false})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json["deployment"]["traceMode"], "off");
  EXPECT_EQ(changed.json["deployment"]["configSyncEnabled"], false);
  // The patch did not name this setting, so it keeps the value it was created with.
  EXPECT_EQ(changed.json["deployment"]["remoteInvocationEnabled"], false);
  EXPECT_EQ(call("PATCH", base() + "/staging", R"({"traceMode":"FULL"})").status, 400);
  EXPECT_EQ(call("PATCH", base() + "/missing", "{}").status, 404);

  // The primary gets a gateway before the refused deletion, so the test can show that the refusal
  // also left the assignment in place.
  serve_primary_gateway();
  const Answer primary = call("DELETE", base() + "/development");
  EXPECT_EQ(primary.status, 409);
  EXPECT_EQ(primary.message(), "the primary runtime deployment cannot be deleted");
  EXPECT_EQ(gateways_of(deployments(app_.id).front().id), std::vector<std::string>{"gw-dev"});

  EXPECT_EQ(call("DELETE", base() + "/Staging", std::nullopt, std::nullopt).status, 401);
  const Answer deleted = call("DELETE", base() + "/Staging", std::nullopt, owner());
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(call("DELETE", base() + "/staging").status, 404);
  // Only "development" remains, read from the database and not from the route's answer.
  EXPECT_EQ(deployments(app_.id).size(), 1u);
}

TEST_P(DeploymentRoutes, PromotionMovesThePrimaryFlagAndTheAppsGateway) {
  // Two candidates for promotion: "staging" is given a gateway and "bare" is left without one,
  // because promotion treats the App's gateway differently in the two cases.
  create(R"({"name":"staging"})");
  create(R"({"name":"bare"})");
  add_gateway("gw-stage");
  const Answer assigned = call("POST", base() + "/staging/agent-gateways/gw-stage", std::nullopt);
  ASSERT_EQ(assigned.status, 200) << assigned.body;

  // The path segment decodes to " STAGING ", which is trimmed and lowercased just as a name in a
  // creation body is.
  const Answer promoted = call("POST", base() + "/%20STAGING%20/promote", std::nullopt, owner());
  ASSERT_EQ(promoted.status, 200) << promoted.body;
  EXPECT_EQ(promoted.json["deployment"]["isPrimary"], true);
  EXPECT_EQ(promoted.json["deployment"]["name"], "staging");
  EXPECT_EQ(json::write_json(promoted.json["deployment"]["gatewayIds"]), R"(["gw-stage"])");
  // Promotion copies the gateway of the promoted deployment to the App, which had no part in the
  // assignment to "staging" before.
  EXPECT_EQ(app_gateway(), "gw-stage");
  EXPECT_EQ(deployments(app_.id).front().name, "staging");

  // No gateway on the promoted deployment: the App keeps its gateway.
  ASSERT_EQ(call("POST", base() + "/bare/promote", std::nullopt).status, 200);
  EXPECT_EQ(app_gateway(), "gw-stage");
  // Deleting "development" would have been refused with 409 while it was the primary; once the
  // flag has moved it is an ordinary deployment.
  EXPECT_EQ(call("DELETE", base() + "/development").status, 204);

  const Answer unknown = call("POST", base() + "/missing/promote", std::nullopt);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(call("POST", "/v1/apps/nowhere/deployments/bare/promote", std::nullopt, std::nullopt).status, 401);
  // The credential carries the right operation but names another owner, so the answer is 403 and
  // not the 401 of a missing credential.
  EXPECT_EQ(
      call("POST", base() + "/bare/promote", std::nullopt, credential("owner-2", {DeploymentOperation::project_write}))
          .status,
      403);
}

TEST_P(DeploymentRoutes, ActivationTakesAnExistingReleaseOfTheApp) {
  for (std::int64_t version : {1, 2, 3}) add_release(version);
  // Config sync is off here, so the activation below shows that a release can be activated on such
  // a deployment too.
  const Json staging = create(R"({"name":"staging","configSyncEnabled":false})");
  // The version is passed as text so that malformed values can be put in the path as well.
  const auto activate = [&](const std::string& deployment, const std::string& version) {
    return call("POST", base() + "/" + deployment + "/runtime-releases/" + version + "/activate", std::nullopt,
                owner());
  };
  // A leading plus sign is accepted, and "+2" activates version 2.
  const Answer plus = activate("development", "+2");
  ASSERT_EQ(plus.status, 200) << plus.body;
  EXPECT_EQ(plus.json["deployment"]["activeReleaseVersion"], 2);
  // Activation may go back to a lower version: 2 is active here and 1 replaces it.
  const Answer older = activate("development", "1");
  ASSERT_EQ(older.status, 200) << older.body;
  EXPECT_EQ(older.json["deployment"]["activeReleaseVersion"], 1);
  const Answer secondary = activate("STAGING", "3");
  ASSERT_EQ(secondary.status, 200) << secondary.body;
  EXPECT_EQ(secondary.json["deployment"]["activeReleaseVersion"], 3);
  EXPECT_EQ(secondary.json["deployment"]["isPrimary"], false);

  struct Case {
    std::string deployment;
    std::string version;
    int status;
  };
  // Text that reads as an integer but matches no release is 404: "0", "-1" and "4", with 1 to 3
  // existing. Text that is no 64-bit integer is 400: "abc", the double sign of "+-1", and twenty
  // nines, which exceed 9223372036854775807.
  const std::vector<Case> cases = {{"development", "0", 404},   {"development", "-1", 404},
                                   {"development", "4", 404},   {"missing", "2", 404},
                                   {"development", "abc", 400}, {"development", "99999999999999999999", 400},
                                   {"development", "+-1", 400}};
  for (const Case& c : cases) {
    EXPECT_EQ(activate(c.deployment, c.version).status, c.status) << c.deployment << " " << c.version;
  }
  // Version 1 comes from the last accepted activation on the primary, so neither the refused calls
  // nor the activation on "staging" changed it.
  EXPECT_EQ(deployments(app_.id).front().active_release_version, std::optional<std::int64_t>(1));
}

TEST_P(DeploymentRoutes, AssignmentNeedsAnActiveGatewayOfTheCaller) {
  create(R"({"name":"staging"})");
  // The id mixes upper case, a dot and a colon to show that gateway ids are used exactly as given,
  // in contrast to deployment names.
  add_gateway("Gw-A.1:x", "owner-1");
  add_gateway("gw-other", "owner-2");
  add_gateway("gw-revoked", "owner-1");
  revoke_gateway("gw-revoked");

  const Answer assigned = call("POST", base() + "/STAGING/agent-gateways/Gw-A.1:x", std::nullopt, owner());
  ASSERT_EQ(assigned.status, 200) << assigned.body;
  EXPECT_EQ(assigned.body, R"({"assigned":true,"gatewayId":"Gw-A.1:x"})");
  // Index 0 is the primary "development" and index 1 is "staging". The rows are kept only for
  // their ids, which stay valid through the later assignments; gateways_of reads the current state
  // each time.
  const auto rows = deployments(app_.id);
  EXPECT_EQ(gateways_of(rows[1].id), std::vector<std::string>{"Gw-A.1:x"});

  struct Case {
    std::string path;
    bool as_admin;
    int status;
  };
  // A revoked gateway is refused even to the admin, while one of another owner is refused only to
  // owner-1. The last row succeeds and changes what "staging" holds, and the final checks depend
  // on that.
  const std::vector<Case> cases = {
      {base() + "/staging/agent-gateways/gw-unknown", false, 404},
      {base() + "/staging/agent-gateways/gw-revoked", false, 403},
      {base() + "/staging/agent-gateways/gw-revoked", true, 403},
      {base() + "/staging/agent-gateways/gw-other", false, 403},
      {base() + "/missing/agent-gateways/Gw-A.1:x", false, 404},
      {"/v1/apps/nowhere/deployments/staging/agent-gateways/Gw-A.1:x", false, 404},
      {base() + "/staging/agent-gateways/gw-other", true, 200},
  };
  for (const Case& c : cases) {
    // The cast gives both branches a common type, since owner() returns a std::string that
    // converts to the optional.
    const Answer answer =
        call("POST", c.path, std::nullopt, c.as_admin ? std::optional<std::string>(kAsAdmin) : owner());
    EXPECT_EQ(answer.status, c.status) << c.path << (c.as_admin ? " (admin)" : "") << ": " << answer.body;
  }
  EXPECT_EQ(
      call("POST", "/v1/apps/nowhere/deployments/staging/agent-gateways/gw-other", std::nullopt, std::nullopt).status,
      401);

  // Moving the gateway to the primary deployment takes it off the other one.
  ASSERT_EQ(call("POST", base() + "/development/agent-gateways/Gw-A.1:x", std::nullopt).status, 200);
  EXPECT_EQ(gateways_of(rows[0].id), std::vector<std::string>{"Gw-A.1:x"});
  // What is left here is the gateway the admin assigned in the last row of the table.
  EXPECT_EQ(gateways_of(rows[1].id), std::vector<std::string>{"gw-other"});
  // Assigning a gateway to the primary deployment also sets it as the App's gateway, with no
  // promotion needed.
  EXPECT_EQ(app_gateway(), "Gw-A.1:x");
}

// Each test is instantiated once per dialect, so both databases are held to the same expected
// answers.
INSTANTIATE_TEST_SUITE_P(BothDialects, DeploymentRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace deployment_routes_test
}  // namespace wexo::cli
