// POST /v1/apps/{slug}/profiles/import through the built program, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/program/support/profile_writes_program.hpp"

namespace wexo::cli {
namespace profile_import_test {

// Sends archives of profiles to the import route as JSON text and reads back what was stored
// through the profile detail, the rollout and the versions table. The bodies come mostly from
// archive_of, whose version list is written by hand or taken from numbered, and go out through
// import. One test follows accepted archives from the answer's map of archive IDs to new version
// IDs into the stored versions; the other sends bodies and credentials that are refused, then
// checks that the number of profiles and versions has not grown.
class ProfileImport : public wexo::testing::ProfileWritesProgramTest {
 protected:
  // Leaving the second argument out sends the admin key, while an explicit std::nullopt sends no
  // credential and gets 401 below.
  Answer import(const std::string& body, std::optional<std::string> authorization = kAsAdmin) {
    return call("POST", "/v1/apps/demo/profiles/import", body, std::move(authorization));
  }
  // An archive of `versions` (JSON objects, comma-joined) naming `active`.
  static std::string archive_of(const std::string& versions, const std::string& active,
                                const std::string& slug = "imported") {
    // The arguments are pasted in unescaped, so they must already be valid inside JSON; an empty
    // versions argument gives an empty array. The fixed archiveId and name carry outer spaces,
    // which the first test expects to be gone from the answer.
    return R"({"archiveId":" arch-1 ","name":" Imported ","slug":")" + slug + R"(","activeVersionId":")" + active +
           R"(","versions":[)" + versions + "]}";
  }
  static std::string numbered(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) {
      if (i > 1) out += ",";
      out += R"({"archiveId":"v)" + std::to_string(i) + "\"}";
    }
    return out;
  }
  std::int64_t profiles() {
    return static_cast<std::int64_t>(call("GET", "/v1/apps/demo/profiles").json["profiles"].size());
  }
};

TEST_P(ProfileImport, StoresTheVersionsInOrderWithTheNamedOneActive) {
  const Answer answer = import(archive_of(
      R"({"archiveId":"v1","persona":{"n":1},"changeSummary":" one ","capabilities":[{"kind":"chat","providerType":"openai","providerKey":"unassigned","resourceId":"m"}]},{"archiveId":"v2"},{"archiveId":"v3","runtime":{"requestTimeoutMs":900}})",
      "v1"));
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(answer.body.rfind(R"({"archiveId":"arch-1","profile":{)", 0), 0u) << answer.body;
  const Json& profile = answer.json["profile"];
  EXPECT_EQ(profile["name"], "Imported");
  EXPECT_EQ(profile["slug"], "imported");
  EXPECT_EQ(profile["projectId"], demo_.id.to_string());
  const Json& map = answer.json["versionMap"];
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(profile["activeVersionId"], map["v1"]);

  const std::string id = profile["id"].get<std::string>();
  const Json stored = detail(id);
  ASSERT_EQ(stored["versions"].size(), 3u);
  // Versions are read newest first, so index 0 holds number 3 and index 2 number 1. With 3 - i as
  // both the number and the map key, the check fails if numbering does not follow the archive's
  // order.
  for (int i = 0; i < 3; ++i) {
    const Json& version = stored["versions"][i]["version"];
    EXPECT_EQ(version["versionNumber"], 3 - i);
    EXPECT_EQ(version["id"], map["v" + std::to_string(3 - i)]);
  }
  EXPECT_EQ(stored["versions"][2]["version"]["changeSummary"], "one");
  EXPECT_EQ(stored["versions"][2]["capabilities"][0]["providerKey"], "unassigned");
  EXPECT_EQ(stored["versions"][0]["version"]["runtime"]["requestTimeoutMs"], 900);
  // v1 gets the whole 10000 basis points although v3 is the newest: the archive's choice counts,
  // not the highest number.
  EXPECT_EQ(rollout_of(id), std::vector<std::string>{map["v1"].get<std::string>() + ":10000"});
  EXPECT_TRUE(gateway_.rpc().requests().empty());

  // Archive IDs compare trimmed: "v2 " names " v2", and the map's keys are trimmed.
  const Answer spaced = import(archive_of(R"({"archiveId":"v1"},{"archiveId":" v2"})", "v2 ", "spaced"),
                               credential("owner-1", {server::auth::DeploymentOperation::project_write}));
  ASSERT_EQ(spaced.status, 201) << spaced.body;
  EXPECT_EQ(spaced.json["profile"]["activeVersionId"], spaced.json["versionMap"]["v2"]);
  EXPECT_EQ(spaced.json["versionMap"].size(), 2u);
  EXPECT_EQ(rollout_of(spaced.json["profile"]["id"].get<std::string>()),
            std::vector<std::string>{spaced.json["versionMap"]["v2"].get<std::string>() + ":10000"});

  // Fifty versions pass.
  const Answer fifty = import(archive_of(numbered(50), "v50", "fifty"));
  ASSERT_EQ(fifty.status, 201) << fifty.body.substr(0, 300);
  EXPECT_EQ(fifty.json["versionMap"].size(), 50u);
  EXPECT_EQ(detail(fifty.json["profile"]["id"].get<std::string>())["versions"][0]["version"]["versionNumber"], 50);
}

TEST_P(ProfileImport, RefusalsStoreNothing) {
  // Archiving hides this profile from the list but leaves its slug held, which the 409 case below
  // needs, and its one version in the table, which the last count expects.
  const std::string archived = made("taken")["profile"]["id"].get<std::string>();
  ASSERT_EQ(call("DELETE", profile_path(archived)).status, 204);
  const std::int64_t before = profiles();
  struct Case {
    std::string body;
    int status;
    std::string message;  // empty: the framework's plain-text rejection
  };
  const std::string count = "an imported profile requires between 1 and 50 versions";
  // Some bodies break several rules and so fix the order of the checks: with no versions and a
  // blank activeVersionId the answer names activeVersionId, and a repeated archive ID is reported
  // before the second version's persona, which is an array.
  const std::vector<Case> cases = {
      {archive_of(numbered(51), "v1"), 400, count},
      {archive_of("", "v1"), 400, count},
      {archive_of("", "   "), 400, "invalid activeVersionId"},
      {R"({"archiveId":"  ","name":"x","activeVersionId":"","versions":[]})", 400, "invalid archiveId"},
      {archive_of(R"({"archiveId":"v1"},{"archiveId":" v1","persona":[]})", "v1"), 400,
       "imported profile version archive IDs must be unique"},
      {archive_of(R"({"archiveId":"v1"},{"archiveId":"  "})", "v1"), 400, "invalid version archiveId"},
      {archive_of(R"({"archiveId":"v1","persona":[]})", "v1"), 400, "persona must be an object"},
      {archive_of(R"({"archiveId":"v1","changeSummary":")" + std::string(1025, 'c') + "\"}", "v1"), 400,
       "invalid change summary"},
      {archive_of(R"({"archiveId":"v1"})", "v9"), 400, "activeVersionId must identify an imported profile version"},
      {archive_of(R"({"archiveId":"v1"})", "v1", "taken"), 409, "resource already exists"},
      {archive_of(R"({"archiveId":"v1"})", "v1", "No Slug"), 400,
       "slug must contain 3-64 lowercase letters, numbers, or single hyphens"},
      {R"({"archiveId":"a","name":"x","versions":[{"archiveId":"v1"}]})", 422, ""},
      {R"({"archiveId":"a","name":"x","activeVersionId":"v1","versions":[{"archiveId":"v1","note":1}]})", 422, ""},
  };
  for (const Case& c : cases) {
    const Answer answer = import(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.substr(0, 200) << ": " << answer.body;
    if (!c.message.empty()) {
      EXPECT_EQ(answer.message(), c.message) << c.body.substr(0, 200);
    }
  }
  EXPECT_EQ(import(archive_of(R"({"archiveId":"v1"})", "v1"), std::nullopt).status, 401);
  // owner-2 holds the same operation with which owner-1 imported above, so the refusal comes from
  // the subject.
  EXPECT_EQ(import(archive_of(R"({"archiveId":"v1"})", "v1"),
                   credential("owner-2", {server::auth::DeploymentOperation::project_write}))
                .status,
            403);
  EXPECT_EQ(profiles(), before);
  // The profile list cannot show versions left without a profile, so the table is counted
  // directly.
  static constexpr sql::Statement versions = sql::Statement::both("SELECT COUNT(*) FROM agent_profile_versions");
  auto count_now = io_.run(db_->pool().fetch_one<std::int64_t>(versions));
  ASSERT_TRUE(count_now.has_value());
  EXPECT_EQ(*count_now, 1) << "only the archived profile's version";
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProfileImport, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace profile_import_test
}  // namespace wexo::cli
