// PUT /v1/apps/{slug}/profiles/{id}/rollout through the built program, on SQLite and on PostgreSQL:
// the split's checks, the choice of the active version, OpenClaw profiles' single version, and the
// persona write that comes between a whole-traffic rollout's checks and its commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/program/support/profile_writes_program.hpp"

namespace wexo::cli {
namespace profile_rollout_route_test {

// Puts splits of traffic on a profile's versions through the rollout route and compares the answer
// with the stored rollout, the active version and the calls that reached the gateway. Versions are
// made first and archived where a test needs it, since a split may name only active versions of
// its own profile. The tests move from refused splits, through the choice of the active version
// and the limit on source-managed profiles, to rollouts that write persona files to an agent;
// there the gateway's files must be set before the rollout that depends on them.
class ProfileRolloutRoute : public wexo::testing::ProfileWritesProgramTest {
 protected:
  // Only the method that writes a file counts; other recorded calls leave the result false.
  bool persona_written() {
    for (const std::string& method : gateway_.rpc().methods_called()) {
      if (method == "agents.files.set") return true;
    }
    return false;
  }
};

TEST_P(ProfileRolloutRoute, RefusedSplitsChangeNothing) {
  const Json created = made("split");
  const std::string profile = created["profile"]["id"].get<std::string>();
  const std::string v1 = created["version"]["version"]["id"].get<std::string>();
  // New versions take no traffic on their own: v1 still has the whole rollout at the end of the
  // test.
  const std::string v2 = version(profile);
  const std::string v3 = version(profile);
  ASSERT_EQ(archive(profile, v3).status, 200);
  const std::string foreign = made("foreign")["version"]["version"]["id"].get<std::string>();
  std::vector<std::pair<std::string, std::int64_t>> eleven;
  // One weight of 9000 and ten of 100 add up to 10000, and the IDs are unique, so the number of
  // entries is what is refused. The IDs belong to no version, so the count is checked before the
  // versions are looked up.
  for (int i = 0; i < 11; ++i) eleven.emplace_back(Uuid::new_v4().to_string(), i == 0 ? 9000 : 100);

  using Split = std::vector<std::pair<std::string, std::int64_t>>;
  struct Case {
    Split allocations;
    int status;
    std::string message;
  };
  const std::string count = "a rollout requires between 1 and 10 versions";
  const std::string positive = "rollout versions must be unique and have a positive weight";
  const std::string total = "rollout weights must total 10000 basis points";
  const std::string active = "rollout versions must be active versions of this profile";
  // The weights in the sign and duplicate cases add up to 10000 (-1 + 10001, 5000 + 5000), so a
  // check of the total alone would let them pass. 2147483647 + 1 leaves the signed 32-bit range
  // and has its own message, apart from a plain wrong total such as 6000 + 5000.
  const std::vector<Case> cases = {
      {{}, 400, count},
      {eleven, 400, count},
      {{{v1, 10000}, {v2, 0}}, 400, positive},
      {{{v1, 5000}, {v1, 5000}}, 400, positive},
      {{{v1, -1}, {v2, 10001}}, 400, positive},
      {{{v1, 2147483647}, {v2, 1}}, 400, "rollout weights are invalid"},
      {{{v1, 6000}, {v2, 5000}}, 400, total},
      {{{v2, 9999}}, 400, total},
      {{{v1, 5000}, {v3, 5000}}, 400, active},
      {{{v3, 10000}}, 400, active},
      {{{v1, 5000}, {foreign, 5000}}, 400, active},
      {{{v1, 5000}, {Uuid::new_v4().to_string(), 5000}}, 400, active},
      // The whole traffic on one version: the version is looked up first.
      {{{Uuid::new_v4().to_string(), 10000}}, 404, "resource not found"},
      {{{foreign, 10000}}, 404, "resource not found"},
  };
  for (const Case& c : cases) {
    const Answer answer = rollout(profile, c.allocations);
    EXPECT_EQ(answer.status, c.status) << c.message << ": " << answer.body;
    EXPECT_EQ(answer.message(), c.message) << answer.body;
  }
  // The record refuses keys it does not define, in the body and in an allocation, and a weight
  // beyond 32 bits.
  const std::string path = profile_path(profile) + "/rollout";
  // 2147483648 is one more than a signed 32-bit integer holds and is refused with 422; 2147483647
  // above is read and then refused with 400.
  for (const std::string& body :
       {R"({"allocations":[{"versionId":")" + v2 + R"(","weightBps":10000}],"note":1})",
        R"({"allocations":[{"versionId":")" + v2 + R"(","weightBps":10000,"note":1}]})",
        R"({"allocations":[{"versionId":")" + v2 + R"(","weightBps":2147483648}]})", std::string("{}")}) {
    EXPECT_EQ(call("PUT", path, body).status, 422) << body;
  }
  // An empty split is 400 for the admin key, so 401 here shows the credential is checked first.
  EXPECT_EQ(call("PUT", path, R"({"allocations":[]})", std::nullopt).status, 401);
  // The profile cannot be reached under another App's slug, even with the admin key.
  EXPECT_EQ(rollout(profile, {{v2, 10000}}, "other").status, 404);
  EXPECT_EQ(call("PUT", path, R"({"allocations":[{"versionId":")" + v2 + R"(","weightBps":10000}]})",
                 credential("owner-2", {server::auth::DeploymentOperation::project_write}))
                .status,
            403);

  EXPECT_EQ(rollout_of(profile), std::vector<std::string>{v1 + ":10000"});
  EXPECT_EQ(detail(profile)["profile"]["activeVersionId"], v1);
  EXPECT_TRUE(gateway_.rpc().requests().empty());
}

TEST_P(ProfileRolloutRoute, TheHeaviestLaterVersionBecomesActive) {
  const Json created = made("weights");
  const std::string profile = created["profile"]["id"].get<std::string>();
  const std::string v1 = created["version"]["version"]["id"].get<std::string>();
  const std::string v2 = version(profile);
  const std::string v3 = version(profile);

  // On equal weights v2 becomes active, which is both the newer version and the later one in the
  // request.
  const Answer halves = rollout(profile, {{v1, 5000}, {v2, 5000}});
  ASSERT_EQ(halves.status, 200) << halves.body;
  EXPECT_EQ(halves.body.rfind(R"({"profile":{)", 0), 0u) << halves.body;
  EXPECT_EQ(halves.json["profile"]["activeVersionId"], v2);
  EXPECT_EQ(halves.json["profile"]["id"], profile);
  ASSERT_EQ(halves.json["rollout"].size(), 2u);
  std::vector<std::string> ids;
  for (const Json& row : halves.json["rollout"]) {
    EXPECT_EQ(row["weightBps"], 5000);
    EXPECT_EQ(row["profileId"], profile);
    ids.push_back(row["profileVersionId"].get<std::string>());
  }
  // Rows of equal weight are compared without regard to their order, since both sides are sorted
  // first.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected{v1, v2};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);

  const Answer thirds = rollout(profile, {{v1, 3000}, {v2, 4000}, {v3, 3000}});
  ASSERT_EQ(thirds.status, 200) << thirds.body;
  EXPECT_EQ(thirds.json["profile"]["activeVersionId"], v2);
  ASSERT_EQ(thirds.json["rollout"].size(), 3u);
  // v2 is named second but comes back first: the heaviest row leads, whatever its place in the
  // request.
  EXPECT_EQ(thirds.json["rollout"][0]["profileVersionId"], v2);
  EXPECT_EQ(thirds.json["rollout"][0]["weightBps"], 4000);
  EXPECT_EQ(detail(profile)["rollout"], thirds.json["rollout"]) << "the rows of the previous split are gone";

  // The heaviest first; the owner's credential may write.
  const Answer owner = call("PUT", profile_path(profile) + "/rollout",
                            R"({"allocations":[{"versionId":")" + v3 + R"(","weightBps":9000},{"versionId":")" + v1 +
                                R"(","weightBps":1000}]})",
                            credential("owner-1", {server::auth::DeploymentOperation::project_write}));
  ASSERT_EQ(owner.status, 200) << owner.body;
  EXPECT_EQ(owner.json["profile"]["activeVersionId"], v3);
  // The outer parentheses are needed: the preprocessor does not group by braces and would split
  // the macro's argument at the comma.
  EXPECT_EQ(rollout_of(profile), (std::vector<std::string>{v3 + ":9000", v1 + ":1000"}));
  EXPECT_TRUE(gateway_.rpc().requests().empty()) << "plain profiles never reach OpenClaw";
}

TEST_P(ProfileRolloutRoute, SourceManagedOpenClawProfilesKeepOneVersion) {
  // The source leaves managed out and is treated as managed; below, an explicit false allows the
  // split.
  const Json managed = made("managed", R"(,"source":{"type":"openclaw"})");
  const std::string profile = managed["profile"]["id"].get<std::string>();
  const std::string v1 = managed["version"]["version"]["id"].get<std::string>();
  const std::string plain = version(profile);
  const Answer refused = rollout(profile, {{plain, 5000}, {v1, 5000}});
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(refused.message(), "source-managed OpenClaw profiles support one active version at a time");
  EXPECT_EQ(rollout_of(profile), std::vector<std::string>{v1 + ":10000"});

  const Json unmanaged = made("unmanaged", R"(,"source":{"type":"openclaw","managed":false})");
  const std::string other = unmanaged["profile"]["id"].get<std::string>();
  const std::string u1 = unmanaged["version"]["version"]["id"].get<std::string>();
  const std::string u2 = version(other, R"({"source":{"type":"openclaw","managed":false}})");
  const Answer stored = rollout(other, {{u1, 5000}, {u2, 5000}});
  EXPECT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(rollout_of(other).size(), 2u);
}

TEST_P(ProfileRolloutRoute, ThePersonaComesBeforeAWholeTrafficRolloutIsStored) {
  gateway_.rpc().set_files("main", {{"SOUL.md", "old soul"}});
  // The fragment has no outer braces, so it fits both after a comma in the body that made sends
  // and as the first member of a version's body.
  const std::string source = R"("source":{"type":"openclaw","providerKey":"claw","resourceId":"main"})";
  const Json created = made("persona", "," + source + R"(,"persona":{"files":{"SOUL.md":"old soul"}})");
  const std::string profile = created["profile"]["id"].get<std::string>();
  const std::string v1 = created["version"]["version"]["id"].get<std::string>();
  // This persona differs from the agent's file, so a write made before the refusal would show in
  // the file's content.
  const std::string archived = version(profile, "{" + source + R"(,"persona":{"files":{"SOUL.md":"archived soul"}}})");
  ASSERT_EQ(archive(profile, archived).status, 200);

  // A refused rollout never reaches the agent.
  const Answer refused = rollout(profile, {{archived, 10000}});
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.message(), "rollout versions must be active versions of this profile");
  EXPECT_TRUE(gateway_.rpc().requests().empty());
  EXPECT_EQ(gateway_.rpc().files("main")[0].content, "old soul");
  EXPECT_EQ(rollout_of(profile), std::vector<std::string>{v1 + ":10000"});

  const std::string v3 = version(profile, "{" + source + R"(,"persona":{"files":{"SOUL.md":"new soul"}}})");
  const Answer live = rollout(profile, {{v3, 10000}});
  ASSERT_EQ(live.status, 200) << live.body;
  EXPECT_EQ(live.json["profile"]["activeVersionId"], v3);
  EXPECT_EQ(gateway_.rpc().files("main")[0].content, "new soul");
  EXPECT_TRUE(persona_written());

  // The activation's refusals answer with their own codes, and nothing is stored.
  const std::string unknown = Uuid::new_v4().to_string();
  const Answer missing = rollout(profile, {{unknown, 10000}});
  EXPECT_EQ(missing.status, 404) << missing.body;
  const std::string stray = version(profile, "{" + source + R"(,"persona":{"files":{"ZED.md":"z"}}})");
  const Answer not_editable = rollout(profile, {{stray, 10000}});
  EXPECT_EQ(not_editable.status, 400) << not_editable.body;
  EXPECT_EQ(not_editable.message(), "ZED.md is not an editable OpenClaw agent file");
  // Returning to v1 gives the refusals that follow a known rollout to leave unchanged, and v1's
  // persona holds the old soul text.
  const Answer unsynced = rollout(profile, {{v1, 10000}});
  ASSERT_EQ(unsynced.status, 200) << unsynced.body;
  // The agent now has a file that v3's persona lacks, so activating v3 is refused with 409.
  gateway_.rpc().set_files("main", {{"SOUL.md", "old soul"}, {"USER.md", "user text"}});
  const Answer undefined = rollout(profile, {{v3, 10000}});
  EXPECT_EQ(undefined.status, 409) << undefined.body;
  EXPECT_EQ(undefined.message(), "version does not define USER.md; sync the source before activating it");
  const std::string unsourced = version(profile, R"({"source":{"type":"openclaw","resourceId":"main"}})");
  EXPECT_EQ(rollout(profile, {{unsourced, 10000}}).status, 400);
  EXPECT_EQ(rollout_of(profile), std::vector<std::string>{v1 + ":10000"});
  // USER.md must go again, or the next rollout would be refused with 409 before it reaches the
  // failing write.
  gateway_.rpc().set_files("main", {{"SOUL.md", "old soul"}});

  // A failed write answers 502, and the rollout stays as it was.
  gateway_.rpc().fail_set("SOUL.md", "disk full");
  const std::string v4 = version(profile, "{" + source + R"(,"persona":{"files":{"SOUL.md":"newest soul"}}})");
  const Answer failed = rollout(profile, {{v4, 10000}});
  EXPECT_EQ(failed.status, 502) << failed.body;
  EXPECT_EQ(failed.message(), "OpenClaw persona activation failed: OpenClaw agents.files.set failed: disk full");
  // The write comes before the commit, so its failure leaves the rollout, the active version and
  // the agent's file as they were.
  EXPECT_EQ(rollout_of(profile), std::vector<std::string>{v1 + ":10000"});
  EXPECT_EQ(detail(profile)["profile"]["activeVersionId"], v1);
  EXPECT_EQ(gateway_.rpc().files("main")[0].content, "old soul");
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProfileRolloutRoute, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace profile_rollout_route_test
}  // namespace wexo::cli
