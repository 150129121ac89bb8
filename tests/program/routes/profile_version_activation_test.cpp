// POST /v1/apps/{slug}/profiles/{id}/versions/{version_id}/activate through the built program, on
// SQLite and on PostgreSQL: a version goes live as the App's next release, an earlier version comes
// back as its earlier release, and the refusals change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/json/codec.hpp"
#include "runtime/manifest/release.hpp"
#include "server/db/release_rows.hpp"
#include "tests/program/support/gateway_program.hpp"

namespace wexo::cli {
namespace profile_version_activation_test {

using server::auth::DeploymentOperation;

// Fixture that prepares a primary deployment already running release 1 and a profile with two
// versions. Tests post to path() for one of the versions, then compare the answer with what the
// database holds, using releases() to see whether a release row was added. Because release 1 is
// stored directly, the first release made by an activation is number 2.
class ProfileVersionActivationRoute : public wexo::testing::GatewayProgramTest {
 protected:
  ProfileVersionActivationRoute()
      : GatewayProgramTest("profile-version-activation-admin-key-0123", "dep_profile_version_activation") {}

  void SetUp() override {
    GatewayProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = add_app("demo", "owner-1");
    primary_ = deployment(app_.id, "development").id;
    // Release 1: agent "helper" on provider "p1" (add_profile's provider key), active on the primary.
    runtime::RuntimeManifest manifest;
    // The agent's name and provider match those of the profile added below, so activating a
    // version has an existing agent to update. Its metadata starts as an empty object.
    manifest.schema_version = 1;
    manifest.project_id = "demo";
    manifest.providers.push_back({"p1", "openai-compatible", {"chat"}, Json(nullptr), {}});
    manifest.agents.push_back({"helper", "Helper", "p1", {"chat"}, Json::object()});
    manifest.endpoints.push_back({"e", "helper", "chat", 30000});
    // The number 1 is given to create(), to the inserted row and to set_active_version. All three
    // must agree for the deployment to point at this release.
    runtime::RuntimeRelease release = runtime::RuntimeRelease::create(1, manifest).value();
    auto stored = io_.run(db_->insert_runtime_release(Uuid::new_v4(), app_.id, 1, release.content_hash,
                                                      json::to_value(release.manifest), std::nullopt));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
    set_active_version(primary_, 1);

    profile_ = add_profile(app_.id, "helper", {"chat"});
    // Only the persona is set. Its text "second" is what the test later looks for in the released
    // manifest to recognise this version.
    server::db::NewProfileVersion second;
    second.persona = Json::object({{"system", "second"}});
    auto made = io_.run(db_->create_profile_version(profile_, second));
    ASSERT_TRUE(made.has_value()) << made.error().debug();
    auto versions = io_.run(db_->list_profile_versions(profile_));
    ASSERT_TRUE(versions.has_value());
    // The list comes newest first, so index 0 is the version just created and index 1 the one that
    // came with the profile. Swapping them would reverse the meaning of both tests.
    v2_ = (*versions)[0].id;
    v1_ = (*versions)[1].id;
  }
  // The profile is the fixture's even when another slug is passed, so a request for an unknown App
  // differs from a good one only in its slug.
  std::string path(const Uuid& version, const std::string& slug = "demo") const {
    return "/v1/apps/" + slug + "/profiles/" + profile_.to_string() + "/versions/" + version.to_string() + "/activate";
  }
  // Counts this App's stored releases, active or not. An unchanged count therefore means that
  // nothing was inserted, which the active version alone could not show.
  std::int64_t releases() {
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT COUNT(*) FROM project_runtime_releases WHERE project_id = $1");
    return value<std::int64_t>(q, app_.id);
  }

  server::db::ProjectRecord app_;
  Uuid primary_;
  Uuid profile_;
  // The version that the profile's rollout names at the start, and still names after every
  // refusal.
  Uuid v1_;
  Uuid v2_;
};

TEST_P(ProfileVersionActivationRoute, GoesLiveAsTheNextReleaseAndBackAsTheEarlierOne) {
  // Write permission held by the App's owner is enough here; the later activations use the default
  // credential.
  const Answer live =
      call("POST", path(v2_), std::nullopt, credential("owner-1", {DeploymentOperation::project_write}));
  ASSERT_EQ(live.status, 200) << live.body;
  // rfind with position 0 can match only at the start, so this is a prefix test. The raw body is
  // searched because the order of keys is part of what is checked: deployment, profile, rollout,
  // runtimeRelease.
  EXPECT_EQ(live.body.rfind(R"({"deployment":{)", 0), 0u) << live.body;
  EXPECT_LT(live.body.find(R"("profile":{)"), live.body.find(R"("rollout":[)"));
  EXPECT_LT(live.body.find(R"("rollout":[)"), live.body.find(R"("runtimeRelease":{)"));
  EXPECT_EQ(live.json["runtimeRelease"]["version"], 2);
  EXPECT_TRUE(live.json["runtimeRelease"]["createdBy"].is_null());
  EXPECT_EQ(live.json["deployment"]["activeReleaseVersion"], 2);
  ASSERT_EQ(live.json["rollout"].size(), 1u);
  EXPECT_EQ(live.json["rollout"][0]["profileVersionId"], v2_.to_string());
  // The one rollout entry carries the full weight of 10000, so no share is left with the previous
  // version.
  EXPECT_EQ(live.json["rollout"][0]["weightBps"], 10000);
  EXPECT_EQ(live.json["profile"]["activeVersionId"], v2_.to_string());
  // The fixture's manifest has a single agent, so index 0 is "helper", now carrying the persona
  // and version number of the activated version in its metadata.
  const Json& helper = live.json["runtimeRelease"]["manifest"]["agents"][0];
  EXPECT_EQ(helper["metadata"]["persona"]["system"], "second");
  EXPECT_EQ(helper["metadata"]["agentProfile"]["versionNumber"], 2);

  // Going to the first version makes release 3 and does not return to release 1, whose agent was
  // stored without any profile metadata.
  const Answer first = call("POST", path(v1_), std::nullopt);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["runtimeRelease"]["version"], 3);
  // The second version already has a release, so activating it again brings back release 2 with
  // the same id instead of making a fourth.
  const Answer back = call("POST", path(v2_), std::nullopt);
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.json["runtimeRelease"]["version"], 2);
  EXPECT_EQ(back.json["runtimeRelease"]["id"], live.json["runtimeRelease"]["id"]);
  EXPECT_EQ(back.json["deployment"]["activeReleaseVersion"], 2);
  // Release 1 from the fixture, 2 from the first activation and 3 from the second make three; the
  // third activation added none.
  EXPECT_EQ(releases(), 3);
  EXPECT_EQ(active_version(primary_), 2);
}

TEST_P(ProfileVersionActivationRoute, RefusalsChangeNothing) {
  // Archiving is done straight in the database. Copying created_at gives a non-null time without a
  // clock function that might differ between the dialects.
  static constexpr sql::Statement archive =
      sql::Statement::both("UPDATE agent_profile_versions SET archived_at = created_at WHERE id = $1");
  exec(archive, v2_);
  // prepare runs just before its own request, and its changes stay for the cases after it, so the
  // order of the table matters.
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::string path;
    std::optional<std::string> authorization;
    int status;
    std::string message;
  };
  const std::string owner = credential("owner-1", {DeploymentOperation::project_write});
  // The cases also fix the order of checks. With no credential an unknown App gives 401, the same
  // as a known one, and only an accepted credential gets the 404.
  const std::vector<Case> cases = {
      {"archived", [] {}, path(v2_), kAsAdmin, 409, "an archived profile version cannot be made live"},
      {"no credential", [] {}, path(v1_), std::nullopt, 401, "authentication required"},
      {"no credential, unknown App", [] {}, path(v1_, "nowhere"), std::nullopt, 401, "authentication required"},
      {"unknown App", [] {}, path(v1_, "nowhere"), kAsAdmin, 404, "resource not found"},
      {"reader", [] {}, path(v1_), credential("owner-1", {DeploymentOperation::project_read}), 403, "forbidden"},
      {"another owner", [] {}, path(v1_), credential("owner-2", {DeploymentOperation::project_write}), 403,
       "forbidden"},
      {"unknown version", [] {}, path(Uuid::new_v4()), owner, 404, "resource not found"},
      {"sync off", [&] { set_config_sync(primary_, false); }, path(v1_), owner, 409,
       "primary deployment must enable runtime configuration sync"},
      {"no active release",
       [&] {
         // The case before this one turned sync off. It has to be on again, or that refusal would
         // be repeated before the missing release is noticed.
         set_config_sync(primary_, true);
         set_active_version(primary_, std::nullopt);
       },
       path(v1_), owner, 409, "primary deployment needs an active runtime release before a profile can be made live"},
  };
  // The count is checked after each case, so a release inserted by a refused request is reported
  // under the name of the case that caused it.
  for (const Case& c : cases) {
    c.prepare();
    const Answer refused = call("POST", c.path, std::nullopt, c.authorization);
    EXPECT_EQ(refused.status, c.status) << c.what << ": " << refused.body;
    EXPECT_EQ(refused.message(), c.message) << c.what;
    EXPECT_EQ(releases(), 1) << c.what;
  }
  // "nope" is not a UUID and is refused with 400, unlike the well-formed but unknown id above,
  // which gives 404.
  EXPECT_EQ(call("POST", "/v1/apps/demo/profiles/" + profile_.to_string() + "/versions/nope/activate").status, 400);
  // The rollout is read from the database after all the refusals and must still hold its single
  // entry for the first version.
  auto rollout = io_.run(db_->list_profile_rollouts(profile_));
  ASSERT_TRUE(rollout.has_value());
  ASSERT_EQ(rollout->size(), 1u);
  EXPECT_EQ((*rollout)[0].profile_version_id, v1_);
}

// Both tests run on each dialect, which matters here because the fixture's SQL is declared for
// both.
INSTANTIATE_TEST_SUITE_P(BothDialects, ProfileVersionActivationRoute,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace profile_version_activation_test
}  // namespace wexo::cli
