// profile_version_view and profile_detail_document on both dialects: versions newest first, each
// with its own capabilities, archived versions included, the rollout heaviest first, and the empty
// cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "server/api/profiles/profile_documents.hpp"
#include "server/db/profile_rows.hpp"
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::api {
namespace {

class ProfileDocumentsTest : public db::testing::MigratedDatabaseTest {
 protected:
  Json detail(const Uuid& profile) {
    auto row = run(db().get_profile(profile));
    EXPECT_TRUE(row.has_value());
    auto document = run(profile_detail_document(db(), *row));
    EXPECT_TRUE(document.has_value()) << document.error().debug();
    return document ? *document : Json();
  }
  // Sorted: capabilities added within one millisecond come in id order.
  static std::vector<std::string> kinds(const Json& view) {
    std::vector<std::string> out;
    for (const Json& capability : view["capabilities"]) out.push_back(capability["kind"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(ProfileDocumentsTest, VersionsNewestFirstEachWithItsOwnCapabilities) {
  const Uuid app = add_app("app-one");
  const db::AgentProfileRow profile = create_app_profile(app, "support");
  const Uuid first = add_version(profile.id, 1, Json::object(), /*archived=*/true);
  const Uuid third = add_version(profile.id, 3);
  const Uuid second = add_version(profile.id, 2);
  add_capability(first, "chat");
  add_capability(third, "tool");
  add_capability(second, "speech");
  add_capability(third, "chat");
  add_capability(third, "embedding");
  // Another profile's versions and capabilities stay out.
  const Uuid stranger = add_version(create_app_profile(app, "sales").id, 1);
  add_capability(stranger, "chat");
  std::vector<db::ProfileRolloutAllocation> rollout{{second, 3000}, {third, 7000}};
  ASSERT_TRUE(run(db().set_profile_rollout(profile.id, rollout)).has_value());

  const Json document = detail(profile.id);
  ASSERT_EQ(document.size(), 3u);
  EXPECT_EQ(document["profile"]["id"], profile.id.to_string());
  EXPECT_EQ(document["profile"]["activeVersionId"], third.to_string());
  const Json& versions = document["versions"];
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0]["version"]["id"], third.to_string());
  EXPECT_EQ(versions[1]["version"]["id"], second.to_string());
  EXPECT_EQ(versions[2]["version"]["id"], first.to_string());
  EXPECT_EQ(kinds(versions[0]), (std::vector<std::string>{"chat", "embedding", "tool"}));
  EXPECT_EQ(kinds(versions[1]), std::vector<std::string>{"speech"});
  EXPECT_EQ(kinds(versions[2]), std::vector<std::string>{"chat"});
  EXPECT_TRUE(versions[0]["version"]["archivedAt"].is_null());
  EXPECT_TRUE(versions[2]["version"]["archivedAt"].is_string());
  for (const Json& view : versions) {
    for (const Json& capability : view["capabilities"]) {
      EXPECT_EQ(capability["profileVersionId"], view["version"]["id"]);
    }
  }
  ASSERT_EQ(document["rollout"].size(), 2u);
  EXPECT_EQ(document["rollout"][0]["profileVersionId"], third.to_string());
  EXPECT_EQ(document["rollout"][0]["weightBps"], 7000);
  EXPECT_EQ(document["rollout"][1]["profileVersionId"], second.to_string());

  // Each view is what profile_version_view renders for the version alone.
  for (const Json& view : versions) {
    const Uuid id = *Uuid::parse(view["version"]["id"].get<std::string>());
    auto version = run(db().get_profile_version(profile.id, id));
    ASSERT_TRUE(version.has_value());
    auto alone = run(profile_version_view(db(), *version));
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(json::write_json(*alone), json::write_json(view));
  }
}

TEST_P(ProfileDocumentsTest, WithoutVersionsOrCapabilitiesTheListsAreEmpty) {
  const Uuid app = add_app("app-one");
  const db::AgentProfileRow bare = create_app_profile(app, "bare");
  const Json document = detail(bare.id);
  EXPECT_EQ(json::write_json(document["versions"]), "[]");
  EXPECT_EQ(json::write_json(document["rollout"]), "[]");
  EXPECT_TRUE(document["profile"]["activeVersionId"].is_null());

  const db::AgentProfileRow plain = create_app_profile(app, "plain");
  add_version(plain.id, 1);
  const Json one = detail(plain.id);
  ASSERT_EQ(one["versions"].size(), 1u);
  EXPECT_EQ(json::write_json(one["versions"][0]["capabilities"]), "[]");
}

WEXO_INSTANTIATE_DIALECTS(ProfileDocumentsTest);

}  // namespace
}  // namespace wexo::server::api
