// Making a profile version live, in process on both dialects: the release it publishes or reuses,
// the rollout, what the gateways are told, the refusals that leave everything as it was, and the
// OpenClaw persona written between the checks and the commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/api/profiles/profile_version_activation.hpp"
#include "server/db/database.hpp"
#include "tests/server/api/release_change_fixture.hpp"

namespace wexo::server::api {
namespace profile_version_activation_test {

// Makes profile versions live by calling activate_profile_version directly, then reads the
// database and the gateways to see what changed. A test first publishes runtime releases, sets one
// active on the development deployment and adds profiles whose traffic starts on their first
// version. Successful calls are checked for the release number, the rollout and the stored
// manifest. Refused calls are checked for their exact answer and for a release count, active
// release and rollout that did not move. One test skips the request checks and calls the database
// step itself.
class ProfileVersionActivation : public wexo::testing::ReleaseChangeFixture {
 protected:
  // Every call is for the project with the slug "app" and carries the fixture's headers; only the
  // profile and the version vary.
  Result<OrderedJson, ApiError> go_live(const Uuid& profile, const Uuid& version) {
    return run(activate_profile_version(*state_, headers_, ProfileAppSlug{"app"}, ProfileId{profile},
                                        ProfileVersionId{version}));
  }
  // Folds the result into one string, so a single comparison covers status and message: "ok" for
  // success, or for example "404 resource not found".
  std::string outcome(const Uuid& profile, const Uuid& version) {
    auto done = go_live(profile, version);
    return done ? std::string("ok") : std::to_string(done.error().status()) + " " + done.error().display();
  }
  // Counts the rows of the whole table, so a stored release shows up whichever project or
  // deployment it was meant for.
  std::int64_t releases() { return count("project_runtime_releases"); }
};

TEST_P(ProfileVersionActivation, PublishesTheNextVersionWithTheWholeTraffic) {
  // Releases 1, 2 and 5 with 2 active keep the possible numbering rules apart: the active one plus
  // one would give 3, the count plus one 4, and the highest plus one 6, which is what the test
  // expects.
  publish(1);
  publish(2);
  publish(5);
  set_active(2, development_);
  const Profile helper = add_profile_versions("helper", 3, {.capabilities = {chat_on("p")}});
  // The shares 3334, 3333 and 3333 add up to 10000. Going live must replace these three rows with
  // a single one that holds all 10000.
  auto spread = run(db().set_profile_rollout(
      helper.id, {{helper.versions[0], 3334}, {helper.versions[1], 3333}, {helper.versions[2], 3333}}));
  ASSERT_TRUE(spread.has_value()) << spread.error().debug();
  // The gateways connect after the setup, so the events compared at the end come from the go-live
  // alone.
  connect_gateways();

  auto live = go_live(helper.id, helper.versions[1]);
  ASSERT_TRUE(live.has_value()) << live.error().debug();
  // Collected in document order and compared as a list, so the order of the members counts as well
  // as their names.
  std::vector<std::string> members;
  for (const auto& [key, value] : live->items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"deployment", "profile", "rollout", "runtimeRelease"}));
  const auto& release = (*live)["runtimeRelease"];
  EXPECT_EQ(release["version"], 6);
  EXPECT_TRUE(release["createdBy"].is_null());
  EXPECT_EQ((*live)["deployment"]["activeReleaseVersion"], release["version"]);
  EXPECT_EQ((*live)["deployment"]["id"], development_.to_string());
  ASSERT_EQ((*live)["rollout"].size(), 1u);
  EXPECT_EQ((*live)["rollout"][0]["profileVersionId"], helper.versions[1].to_string());
  EXPECT_EQ((*live)["rollout"][0]["weightBps"], 10000);
  EXPECT_EQ((*live)["profile"]["activeVersionId"], helper.versions[1].to_string());

  // The response could be right while the tables are not, so the rollout and the active releases
  // are read back from the database.
  ASSERT_EQ(rollout(helper.id).size(), 1u);
  EXPECT_EQ(active_version(development_), 6);
  EXPECT_EQ(active_version(staging_), std::nullopt);
  // Built from the active release (2), not the highest (5).
  const runtime::RuntimeManifest stored = stored_manifest(6);
  EXPECT_EQ(json::write_json(stored.metadata), R"({"variant":2})");
  const Json& identity = agent(stored, "helper").metadata["agentProfile"];
  EXPECT_EQ(identity["versionId"], helper.versions[1].to_string());
  // Index 1 in the list of versions is version number 2, and its persona carries the same number.
  EXPECT_EQ(identity["versionNumber"], 2);
  EXPECT_EQ(json::write_json(agent(stored, "helper").metadata["persona"]), R"({"n":2})");

  // Both gateways are connected, but only the one of the development deployment is told. The
  // staging one gets nothing, as its deployment did not change.
  EXPECT_EQ(events(), (Events{{"gw-dev", {{development_}}}, {"gw-stage", {}}}));
}

TEST_P(ProfileVersionActivation, GoingBackActivatesTheEarlierRelease) {
  publish(1);
  set_active(1, development_);
  const Profile helper = add_profile_versions("helper", 2);
  // The first go-live publishes release 2 and the second release 3, on top of the release 1
  // published above.
  ASSERT_TRUE(go_live(helper.id, helper.versions[0]).has_value());
  ASSERT_TRUE(go_live(helper.id, helper.versions[1]).has_value());
  EXPECT_EQ(active_version(development_), 3);
  ASSERT_EQ(releases(), 3);

  // The first round goes from release 3 back to 2. The second asks for what is already live.
  // Neither may store another release, so the count stays at 3.
  for (int repeat = 0; repeat < 2; ++repeat) {
    auto back = go_live(helper.id, helper.versions[0]);
    ASSERT_TRUE(back.has_value()) << back.error().debug();
    EXPECT_EQ((*back)["runtimeRelease"]["version"], 2) << repeat;
    EXPECT_EQ((*back)["deployment"]["activeReleaseVersion"], 2) << repeat;
    EXPECT_EQ((*back)["profile"]["activeVersionId"], helper.versions[0].to_string()) << repeat;
    EXPECT_EQ(releases(), 3) << repeat;
    EXPECT_EQ(active_version(development_), 2) << repeat;
  }
}

TEST_P(ProfileVersionActivation, RefusalsLeaveEverythingAsItWas) {
  publish(1);
  set_active(1, development_);
  const Profile helper = add_profile_versions("helper", 2);
  const Profile lost = add_profile_versions("lost", 1);
  const Profile other = add_profile_versions("other", 1);
  // Copying created_at gives a valid time without a clock function, so one text serves both
  // dialects.
  static constexpr sql::Statement archive_version =
      sql::Statement::both("UPDATE agent_profile_versions SET archived_at = created_at WHERE id = $1");
  exec(archive_version, helper.versions[1]);

  // Compares with the state after the setup: one release, active on development, and all traffic
  // of helper on its first version. The text passed in names the step that failed.
  const auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(releases(), 1) << what;
    EXPECT_EQ(active_version(development_), 1) << what;
    const auto rows = rollout(helper.id);
    ASSERT_EQ(rows.size(), 1u) << what;
    EXPECT_EQ(rows[0].profile_version_id, helper.versions[0]) << what;
  };
  EXPECT_EQ(outcome(helper.id, helper.versions[1]), "409 an archived profile version cannot be made live");
  unchanged("archived");
  // A version of another profile gets the same answer as the unknown profile on the next line, so
  // the reply does not tell that the version exists.
  EXPECT_EQ(outcome(helper.id, other.versions[0]), "404 resource not found");
  EXPECT_EQ(outcome(Uuid::new_v4(), helper.versions[0]), "404 resource not found");
  EXPECT_EQ(outcome(lost.id, lost.versions[0]),
            "409 profile source agent lost is not present in the active runtime release");
  unchanged("no agent");

  // Sync is switched on again after this refusal; otherwise the missing release tested next would
  // be hidden behind the same message.
  set_config_sync(development_, false);
  EXPECT_EQ(outcome(helper.id, helper.versions[0]), "409 primary deployment must enable runtime configuration sync");
  unchanged("sync off");
  set_config_sync(development_, true);
  set_active(std::nullopt, development_);
  EXPECT_EQ(outcome(helper.id, helper.versions[0]),
            "409 primary deployment needs an active runtime release before a profile can be made live");
  // Only the count is compared here: the active release was cleared on purpose, so the check for
  // release 1 being active would fail.
  EXPECT_EQ(releases(), 1);

  // The active release is still cleared, and a signed-in caller just got 409 for the same version.
  // The 401 therefore shows that the caller is checked before the deployment.
  net::HttpHeaders anonymous;
  auto refused = run(activate_profile_version(*state_, anonymous, ProfileAppSlug{"app"}, ProfileId{helper.id},
                                              ProfileVersionId{helper.versions[0]}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status(), 401u);
}

TEST_P(ProfileVersionActivation, AProfileArchivedBeforeTheTransactionKeepsEverything) {
  publish(1);
  set_active(1, development_);
  const Profile helper = add_profile_versions("helper", 2);
  auto archived = run(db().archive_profile(helper.id));
  ASSERT_TRUE(archived.has_value()) << archived.error().debug();

  // Built by hand to call the database step directly. Through activate_profile_version the request
  // checks would come first, and this test is about a profile archived after them.
  db::PrimaryReleaseChange change;
  change.id = Uuid::new_v4();
  change.project_id = app_;
  change.version = 2;
  change.content_hash = "sha256:" + std::string(64, 'b');
  change.manifest = json::to_value(manifest(7));
  change.deployment_id = development_;
  auto refused = run(db().make_profile_version_live(change, helper.id, helper.versions[1]));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Conflict);
  EXPECT_EQ(refused.error().display(), "profile and primary deployment could not be activated together");
  EXPECT_EQ(releases(), 1);
  EXPECT_EQ(active_version(development_), 1);
  const auto rows = rollout(helper.id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].profile_version_id, helper.versions[0]);

  // A deployment that is not the primary one is never moved.
  const Profile fresh = add_profile_versions("fresh", 2);
  // The same change is used again with only the deployment altered. The refusal above stored
  // nothing, so its id and version 2 are still free, and fresh is not archived, which leaves the
  // deployment as the reason to refuse.
  change.deployment_id = staging_;
  auto not_primary = run(db().make_profile_version_live(change, fresh.id, fresh.versions[1]));
  ASSERT_FALSE(not_primary.has_value());
  EXPECT_EQ(not_primary.error().display(), "profile and primary deployment could not be activated together");
  EXPECT_EQ(releases(), 1);
  EXPECT_EQ(rollout(fresh.id)[0].profile_version_id, fresh.versions[0]);
}

// Every check of the request first, then the persona, then the commit: a refusal of the persona
// activation answers with its own code and stores nothing, a failed write stores nothing, and a
// commit that fails after the files were written sets them back.
TEST_P(ProfileVersionActivation, ThePersonaIsWrittenBetweenTheChecksAndTheCommit) {
  add_connection("claw", "openclaw", gateway_.url());
  publish(1);
  set_active(1, development_);
  db::NewProfileVersion managed;
  // The resource id has spaces around it, while the gateway keeps the files under plain "main".
  // The go-live further down still has to reach them.
  managed.source = parsed(R"({"type":"openclaw","providerKey":"claw","resourceId":" main "})");
  managed.runtime = parsed(R"({"resourceId":"main"})");
  const Profile profile = add_profile_versions("persona", 3, managed);
  // add_profile_versions gives personas without files; write ones with files directly.
  static constexpr sql::Statement persona =
      sql::Statement::both("UPDATE agent_profile_versions SET persona = $2 WHERE id = $1");
  exec(persona, profile.versions[1], parsed(R"({"files":{"SOUL.md":"new soul"}})"));
  exec(persona, profile.versions[2], parsed(R"({"files":{"SOUL.md":"newest soul"}})"));
  // The content a rollback has to bring back.
  gateway_.rpc().set_files("main", {{"SOUL.md", "old soul"}});
  // Releases are numbered from 1 without gaps in this test, so the number of the active one is
  // also the count: 1 before the successful go-live, 2 after it.
  const auto unchanged = [&](const std::string& what, std::int64_t active, const Uuid& live) {
    EXPECT_EQ(active_version(development_), active) << what;
    EXPECT_EQ(releases(), active) << what;
    EXPECT_EQ(rollout(profile.id)[0].profile_version_id, live) << what;
  };

  static constexpr sql::Statement archive_version =
      sql::Statement::both("UPDATE agent_profile_versions SET archived_at = created_at WHERE id = $1");
  static constexpr sql::Statement restore_version =
      sql::Statement::both("UPDATE agent_profile_versions SET archived_at = NULL WHERE id = $1");
  exec(archive_version, profile.versions[1]);
  EXPECT_EQ(outcome(profile.id, profile.versions[1]), "409 an archived profile version cannot be made live");
  // The archived version is refused before the gateway is contacted at all, not merely before a
  // file is written.
  EXPECT_TRUE(gateway_.rpc().requests().empty());
  exec(restore_version, profile.versions[1]);

  // One file name that is not allowed refuses the whole persona, including the SOUL.md next to it.
  exec(persona, profile.versions[1], parsed(R"({"files":{"SOUL.md":"new soul","ZED.md":"z"}})"));
  EXPECT_EQ(outcome(profile.id, profile.versions[1]), "400 ZED.md is not an editable OpenClaw agent file");
  unchanged("not editable", 1, profile.versions[0]);
  exec(persona, profile.versions[1], parsed(R"({"files":{"SOUL.md":"new soul"}})"));

  // The commit fails after the file was written: the file is set back.
  std::vector<std::string> refuse;
  // SQLite takes the trigger body inline. Postgres needs a function first and then a trigger that
  // calls it, so the statements are kept in a list and run in order.
  if (GetParam() == sql::Dialect::sqlite) {
    refuse = {
        "CREATE TRIGGER refuse_rollouts BEFORE INSERT ON agent_profile_rollouts "
        "BEGIN SELECT RAISE(ABORT, 'rollouts refused'); END"};
  } else {
    refuse = {
        "CREATE FUNCTION refuse_rollouts() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'rollouts refused'; END $$",
        "CREATE TRIGGER refuse_rollouts BEFORE INSERT ON agent_profile_rollouts "
        "FOR EACH ROW EXECUTE FUNCTION refuse_rollouts()"};
  }
  for (const std::string& text : refuse) exec(sql::Statement::both(text));
  // The trigger lets every check and the file write pass and fails only when the rollout row is
  // inserted. Just the status is compared, not the message after it.
  EXPECT_TRUE(outcome(profile.id, profile.versions[1]).starts_with("500 "));
  unchanged("commit refused", 1, profile.versions[0]);
  EXPECT_EQ(gateway_.rpc().files("main")[0].content, "old soul");
  const auto methods = gateway_.rpc().methods_called();
  // One call writes "new soul" and one puts "old soul" back. The count covers the test so far, so
  // it also shows that the refused ZED.md persona wrote no file.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "agents.files.set"), 2) << "written, then set back";
  // Postgres names the table when a trigger is dropped, SQLite does not.
  exec(sql::Statement::both(GetParam() == sql::Dialect::sqlite
                                ? "DROP TRIGGER refuse_rollouts"
                                : "DROP TRIGGER refuse_rollouts ON agent_profile_rollouts"));

  // The same version goes live once the trigger is gone, so the failed attempt left nothing behind
  // that blocks a retry.
  EXPECT_EQ(outcome(profile.id, profile.versions[1]), "ok");
  unchanged("live", 2, profile.versions[1]);
  EXPECT_EQ(gateway_.rpc().files("main")[0].content, "new soul");

  // A failed write is the only 502, and nothing of the go-live is stored.
  gateway_.rpc().fail_set("SOUL.md", "disk full");
  EXPECT_EQ(outcome(profile.id, profile.versions[2]),
            "502 OpenClaw persona activation failed: OpenClaw agents.files.set failed: disk full");
  unchanged("write failed", 2, profile.versions[1]);
  // The agent is looked up under its resource id "main", not under the profile's name. The stored
  // release must still name the version that went live before the failed write.
  EXPECT_EQ(agent(stored_manifest(2), "main").metadata["agentProfile"]["versionId"], profile.versions[1].to_string());
}

WEXO_INSTANTIATE_DIALECTS(ProfileVersionActivation);

}  // namespace profile_version_activation_test
}  // namespace wexo::server::api
