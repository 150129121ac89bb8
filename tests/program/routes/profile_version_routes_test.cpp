// POST /v1/apps/{slug}/profiles/{id}/versions and .../versions/{version_id}/archive through the
// built program, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/program/support/profile_writes_program.hpp"

namespace wexo::cli {
namespace profile_version_routes_test {

using ProfileVersionRoutes = wexo::testing::ProfileWritesProgramTest;

TEST_P(ProfileVersionRoutes, AddingAVersionOnlyStoresIt) {
  const Json created = made("support");
  const std::string profile = created["profile"]["id"].get<std::string>();
  const std::string v1 = created["version"]["version"]["id"].get<std::string>();

  const Answer second = add_version(
      profile,
      R"({"persona":{"system":"two"},"changeSummary":"  second  ","capabilities":[{"kind":"chat","providerType":"openclaw","providerKey":"claw","resourceId":"main"}]})",
      credential("owner-1", {server::auth::DeploymentOperation::project_write}));
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_EQ(second.body.rfind(R"({"capabilities":[{)", 0), 0u) << second.body;
  const Json& version = second.json["version"];
  EXPECT_EQ(version["versionNumber"], 2);
  EXPECT_EQ(version["changeSummary"], "second");
  EXPECT_EQ(version["persona"]["system"], "two");
  EXPECT_TRUE(version["archivedAt"].is_null());
  ASSERT_EQ(second.json["capabilities"].size(), 1u);
  EXPECT_EQ(second.json["capabilities"][0]["providerKey"], "claw");

  const Json after = detail(profile);
  EXPECT_EQ(after["profile"]["activeVersionId"], v1);
  EXPECT_EQ(rollout_of(profile), std::vector<std::string>{v1 + ":10000"});
  ASSERT_EQ(after["versions"].size(), 2u);
  EXPECT_EQ(after["versions"][0]["version"]["id"], version["id"]) << "newest first";

  // A blank summary stores none.
  const Answer blank = add_version(profile, R"({"changeSummary":"   "})");
  ASSERT_EQ(blank.status, 201) << blank.body;
  EXPECT_TRUE(blank.json["version"]["changeSummary"].is_null());
  EXPECT_EQ(blank.json["version"]["versionNumber"], 3);
}

TEST_P(ProfileVersionRoutes, AddingRefusals) {
  const std::string profile = made("support")["profile"]["id"].get<std::string>();
  const std::string archived = made("gone")["profile"]["id"].get<std::string>();
  ASSERT_EQ(call("DELETE", profile_path(archived)).status, 204);
  const std::string unassigned =
      R"("capabilities":[{"kind":"chat","providerType":"openai","providerKey":"nowhere","resourceId":"m"}])";
  struct Case {
    std::string what;
    std::string path;
    std::string body;
    int status;
    std::string message;  // empty: a plain-text rejection
  };
  const std::vector<Case> cases = {
      {"unassigned provider before the summary", profile,
       "{" + unassigned + R"(,"changeSummary":")" + std::string(1025, 's') + "\"}", 409,
       "provider nowhere is not assigned to this project"},
      {"long summary", profile, R"({"changeSummary":")" + std::string(1025, 's') + "\"}", 400,
       "invalid change summary"},
      {"draft", profile, R"({"persona":[]})", 400, "persona must be an object"},
      {"archived profile", archived, "{}", 404, "resource not found"},
      {"unknown profile", Uuid::new_v4().to_string(), "{}", 404, "resource not found"},
      {"unknown key", profile, R"({"note":1})", 422, ""},
      {"unknown capability key", profile,
       R"({"capabilities":[{"kind":"chat","providerType":"openclaw","providerKey":"claw","note":1}]})", 422, ""},
  };
  for (const Case& c : cases) {
    const Answer answer = add_version(c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (!c.message.empty()) {
      EXPECT_EQ(answer.message(), c.message) << c.what;
    }
  }
  EXPECT_EQ(call("POST", "/v1/apps/other/profiles/" + profile + "/versions", "{}").status, 404);
  EXPECT_EQ(add_version(profile, "{}", std::nullopt).status, 401);
  EXPECT_EQ(detail(profile)["versions"].size(), 1u);
}

TEST_P(ProfileVersionRoutes, ArchivingKeepsTheRolloutAndTheFirstTime) {
  const Json created = made("support");
  const std::string profile = created["profile"]["id"].get<std::string>();
  const std::string v1 = created["version"]["version"]["id"].get<std::string>();
  const std::string v2 = version(profile);
  const std::string v3 = version(profile);

  const Answer live = archive(profile, v1);
  EXPECT_EQ(live.status, 409) << live.body;
  EXPECT_EQ(live.message(), "an active rollout version cannot be archived");
  ASSERT_EQ(rollout(profile, {{v1, 5000}, {v2, 5000}}).status, 200);
  const Answer shared = archive(profile, v1);
  EXPECT_EQ(shared.status, 409) << shared.body;
  EXPECT_EQ(shared.message(), "an active rollout version cannot be archived");

  const Answer first = archive(profile, v3);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["version"]["id"], v3);
  ASSERT_TRUE(first.json["version"]["archivedAt"].is_string()) << first.body;
  const Answer again = archive(profile, v3);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json["version"]["archivedAt"], first.json["version"]["archivedAt"]);

  // Numbers are never reused: after 3 was archived, 4 comes.
  const Answer fourth = add_version(profile);
  ASSERT_EQ(fourth.status, 201) << fourth.body;
  EXPECT_EQ(fourth.json["version"]["versionNumber"], 4);
  const Json after = detail(profile);
  EXPECT_EQ(after["profile"]["activeVersionId"], v2);
  EXPECT_EQ(after["rollout"].size(), 2u);

  // A version of another profile of the App, and an archived profile.
  const Json neighbour = made("neighbour");
  const std::string foreign_idle = version(neighbour["profile"]["id"].get<std::string>());
  const Answer crossed = archive(profile, foreign_idle);
  EXPECT_EQ(crossed.status, 404) << crossed.body;
  EXPECT_EQ(archive(profile, Uuid::new_v4().to_string()).status, 404);
  EXPECT_TRUE(detail(neighbour["profile"]["id"].get<std::string>())["versions"][0]["version"]["archivedAt"].is_null());
  EXPECT_EQ(archive(profile, v3, "other").status, 404);
  ASSERT_EQ(call("DELETE", profile_path(profile)).status, 204);
  EXPECT_EQ(archive(profile, v3).status, 404);
  EXPECT_EQ(call("POST", profile_path(profile) + "/versions/" + v3 + "/archive", std::nullopt, std::nullopt).status,
            401);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProfileVersionRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace profile_version_routes_test
}  // namespace wexo::cli
