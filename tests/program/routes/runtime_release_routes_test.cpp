// The runtime release routes of the built program, on SQLite and on PostgreSQL: publication of a
// manifest (new versions, the same content answered with its release, the refusals), the list and
// the read of one version.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/writer.hpp"
#include "tests/program/support/app_program.hpp"
#include "tests/support/runtime_manifests.hpp"

namespace wexo::cli {
namespace runtime_release_routes_test {

using server::auth::DeploymentOperation;

// Drives the routes through the program with `call`, on an App that SetUp adds for each test and
// with bodies from manifest_body. The first test is one chain of steps: the release kept from its
// first POST is compared with later answers, so the order of the steps matters. The second sends
// publications that must be refused and ends by checking that the list is still empty. A call
// without a fourth argument uses the fixture's default credential, while std::nullopt in that
// place sends none.
class RuntimeReleaseRoutes : public wexo::testing::AppProgramTest {
 protected:
  RuntimeReleaseRoutes() : AppProgramTest("runtime-release-routes-admin-key-0123", "dep_runtime_release_routes") {}

  void SetUp() override {
    AppProgramTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that method, so without this
    // check add_app would run with nothing set up.
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = add_app("demo", "owner-1");
  }
  std::string base() const { return "/v1/apps/demo/runtime-releases"; }
  // The small manifest of the App "demo"; `model` tells two contents apart.
  static std::string manifest_body(const std::string& model, const std::string& project_id = "demo") {
    // Starts from the same small manifest each time, so equal arguments must give equal content;
    // the test of repeated publication rests on that.
    runtime::RuntimeManifest manifest = wexo::testing::small_manifest();
    manifest.project_id = project_id;
    // Replaces all the resources of the first provider; front() needs the small manifest to have
    // at least one.
    manifest.providers.front().resources = {{"model", model}};
    return json::write_json(json::to_value(manifest));
  }

  server::db::ProjectRecord app_;
};

TEST_P(RuntimeReleaseRoutes, PublishingNumbersNewContentAndAnswersKnownContentWithItsRelease) {
  const Answer empty = call("GET", base(), std::nullopt);
  ASSERT_EQ(empty.status, 200) << empty.body;
  // Comparing the whole text also shows that the answer has no other member.
  EXPECT_EQ(json::write_json(empty.json), R"({"releases":[]})");

  const Answer first = call("POST", base(), manifest_body("one"));
  ASSERT_EQ(first.status, 201) << first.body;
  // Kept as the reference for the repeated POST, the list and the read below.
  const Json release = first.json["release"];
  EXPECT_EQ(release["version"], 1);
  EXPECT_TRUE(std::regex_match(release["contentHash"].get<std::string>(), std::regex("sha256:[0-9a-f]{64}")))
      << release["contentHash"];
  EXPECT_TRUE(release["createdBy"].is_null());
  // The release's own projectId is the id of the App's record, while the projectId inside the
  // manifest stays the slug.
  EXPECT_EQ(release["projectId"], app_.id.to_string());
  EXPECT_EQ(release["manifest"]["projectId"], "demo");

  // The same content again, even from another caller: the first release, unchanged.
  const std::string owner = credential("owner-1", {DeploymentOperation::project_write});
  const Answer again = call("POST", base(), manifest_body("one"), owner);
  ASSERT_EQ(again.status, 200) << again.body;
  // The full text is equal, so createdBy is still null although owner-1 sent this request.
  EXPECT_EQ(json::write_json(again.json["release"]), json::write_json(release));

  const Answer second = call("POST", base(), manifest_body("two"), owner);
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_EQ(second.json["release"]["version"], 2);
  EXPECT_EQ(second.json["release"]["createdBy"], "owner-1");
  EXPECT_NE(second.json["release"]["id"], release["id"]);

  // An older, not latest, content is still answered with its own release.
  const Answer older = call("POST", base(), manifest_body("one"), owner);
  // Status 200 marks known content and 201 new content; the latest release is version 2 here, so
  // comparing with the latest alone would not find this one.
  ASSERT_EQ(older.status, 200) << older.body;
  EXPECT_EQ(older.json["release"]["id"], release["id"]);
  EXPECT_EQ(older.json["release"]["version"], 1);

  const Answer listed = call("GET", base(), std::nullopt, credential("owner-1", {DeploymentOperation::project_read}));
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json["releases"].size(), 2u);
  // Newest first: four publications left two releases, version 2 and then version 1.
  EXPECT_EQ(listed.json["releases"][0]["version"], 2);
  EXPECT_EQ(json::write_json(listed.json["releases"][1]), json::write_json(release));

  const Answer one = call("GET", base() + "/1", std::nullopt);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(json::write_json(one.json["release"]), json::write_json(release));
  // 0 and -1 are readable numbers that no release has, and 3 is one past the last, so they are not
  // found; "abc" below is no number and is a bad request instead.
  for (const std::string version : {"0", "-1", "3"}) {
    const Answer missing = call("GET", base() + "/" + version, std::nullopt);
    EXPECT_EQ(missing.status, 404) << version;
    EXPECT_EQ(missing.message(), "resource not found") << version;
  }
  EXPECT_EQ(call("GET", base() + "/abc", std::nullopt).status, 400);
}

TEST_P(RuntimeReleaseRoutes, PublishingRefusesWhatIsNotTheAppsManifest) {
  struct Case {
    std::string body;
    int status;
    std::string message;  // the whole message, or its beginning when `prefix`
    bool prefix = false;
  };
  // The first two bodies name the App by its other identifiers, app_id and the record id, of which
  // neither is accepted in place of the slug.
  const std::vector<Case> cases = {
      {manifest_body("one", app_.app_id), 400, "project settings projectId must match the project slug"},
      {manifest_body("one", app_.id.to_string()), 400, "project settings projectId must match the project slug"},
      {R"("a manifest")", 400, "project settings are invalid: ", true},
      {"42", 400, "project settings are invalid: ", true},
      {R"({"schemaVersion":1,"projectId":"demo","providers":[],"agents":[],"endpoints":[],"extra":1})", 400,
       "project settings are invalid: ", true},
  };
  for (const Case& c : cases) {
    const Answer refused = call("POST", base(), c.body);
    EXPECT_EQ(refused.status, c.status) << c.body << ": " << refused.body;
    if (c.prefix) {
      // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
      EXPECT_EQ(refused.message().rfind(c.message, 0), 0u) << c.body << ": " << refused.message();
      // Something must follow the prefix, so a message without a cause fails here.
      EXPECT_GT(refused.message().size(), c.message.size()) << c.body;
    } else {
      EXPECT_EQ(refused.message(), c.message) << c.body;
    }
  }
  // A manifest that reads but does not validate keeps the validation's own message.
  runtime::RuntimeManifest broken = wexo::testing::small_manifest();
  // The slug is right, so the refusal must come from the endpoint's unknown agent and not from the
  // projectId check.
  broken.project_id = "demo";
  broken.endpoints.front().agent = "nobody";
  const Answer invalid = call("POST", base(), json::write_json(json::to_value(broken)));
  EXPECT_EQ(invalid.status, 400) << invalid.body;
  EXPECT_EQ(invalid.message().rfind("project settings", 0), std::string::npos) << invalid.message();

  // No credential: refused before the App is looked up; then the App, then the caller's rights.
  EXPECT_EQ(call("POST", base(), manifest_body("one"), std::nullopt).status, 401);
  EXPECT_EQ(call("POST", "/v1/apps/nowhere/runtime-releases", manifest_body("one"), std::nullopt).status, 401);
  EXPECT_EQ(call("GET", "/v1/apps/nowhere/runtime-releases", std::nullopt, std::nullopt).status, 401);
  EXPECT_EQ(call("POST", "/v1/apps/nowhere/runtime-releases", manifest_body("one")).status, 404);
  // This caller has the right owner but only the read operation; the next has the write operation
  // but another owner. Each case breaks one condition alone.
  EXPECT_EQ(
      call("POST", base(), manifest_body("one"), credential("owner-1", {DeploymentOperation::project_read})).status,
      403);
  EXPECT_EQ(
      call("POST", base(), manifest_body("one"), credential("owner-2", {DeploymentOperation::project_write})).status,
      403);
  EXPECT_EQ(call("GET", base(), std::nullopt, credential("owner-2", {DeploymentOperation::project_read})).status, 403);

  // None of the refused publications above left a release behind.
  const Answer listed = call("GET", base(), std::nullopt);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(json::write_json(listed.json), R"({"releases":[]})");
}

// Runs each test of the suite once per dialect, with the dialect as the test parameter.
INSTANTIATE_TEST_SUITE_P(BothDialects, RuntimeReleaseRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace runtime_release_routes_test
}  // namespace wexo::cli
