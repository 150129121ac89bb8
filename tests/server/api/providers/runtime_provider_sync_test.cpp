// Publishing after a runtime provider change, in process on both dialects: when nothing is
// published, what the new release holds, the agents and profiles it refreshes, settings returning
// to an older release, and a primary deployment that changes under the transaction.
#include <gtest/gtest.h>

#include <string>

#include "common/json/writer.hpp"
#include "server/api/providers/runtime_provider_sync.hpp"
#include "server/db/database.hpp"
#include "tests/server/api/release_change_fixture.hpp"

namespace wexo::server::api {
namespace runtime_provider_sync_test {

// Runs the provider sync against a stored App and reads back the answer, the release rows, the
// stored manifest and the gateway events. A test publishes releases, points the development
// deployment at one with set_active, then calls sync() with the provider configuration as JSON
// text. synced_version() reduces the answer to a version number, with 0 standing for an empty
// answer. The last test goes one level lower and hands a prepared change straight to
// publish_primary_runtime_release, which checks the deployment again by itself.
constexpr std::string_view kSettingsA = R"({"settings":{"generation":{"maxTokens":256}},"resources":{"model":"m2"}})";
// Differs from the 256 of the first settings and from the 64 in the fixture's manifest, so
// switching between them changes the manifest content each time. It has no resources member.
constexpr std::string_view kSettingsB = R"({"settings":{"generation":{"maxTokens":512}}})";

class RuntimeProviderSync : public wexo::testing::ReleaseChangeFixture {
 protected:
  // Three outcomes come back: an error, an empty optional when there is nothing to publish, or the
  // JSON answer. `key` plays the route's provider key, which a text runtimeProviderKey inside the
  // configuration overrides.
  Result<std::optional<OrderedJson>, ApiError> sync(std::string_view config, const std::string& key = "rt") {
    const Json value = parsed(config);
    return run(sync_runtime_provider_release(*state_, app_, key, value));
  }
  // The release version a sync published or activated; 0 for none.
  std::int64_t synced_version(std::string_view config, const std::string& key = "rt") {
    auto done = sync(config, key);
    EXPECT_TRUE(done.has_value()) << done.error().debug();
    // A failed sync also ends up as 0, but the expectation above has already failed the test, so a
    // caller that expects 0 cannot mistake an error for "nothing to publish".
    if (!done || !*done) return 0;
    // The answer names the version twice, once as the deployment's active one and once in the
    // release itself; both have to agree for a new release and for a reactivated one.
    EXPECT_EQ((**done)["deployment"]["activeReleaseVersion"], (**done)["runtimeRelease"]["version"]);
    return (**done)["runtimeRelease"]["version"].get<std::int64_t>();
  }
  std::int64_t releases() { return count("project_runtime_releases"); }
};

TEST_P(RuntimeProviderSync, NothingToPublishIsNullAndWritesNothing) {
  publish(1);
  set_active(1, development_);
  // The two conditions are broken one at a time: first sync is off while a release is active, then
  // sync is on with no active release. Each 0 therefore has a single cause.
  set_config_sync(development_, false);
  EXPECT_EQ(synced_version(kSettingsA), 0);
  set_config_sync(development_, true);
  set_active(std::nullopt, development_);
  EXPECT_EQ(synced_version(kSettingsA), 0);
  set_active(1, development_);
  // No manifest provider under the key: the configuration is not even checked.
  EXPECT_EQ(synced_version(R"({"settings":5})", "elsewhere"), 0);
  // The key in the configuration wins over the route's "rt", so this too finds no provider and
  // never reaches the bad settings.
  EXPECT_EQ(synced_version(R"({"runtimeProviderKey":"elsewhere","settings":5})"), 0);
  EXPECT_EQ(releases(), 1);
  EXPECT_EQ(active_version(development_), 1);

  // The same bad settings under a key the manifest does have are an error. This shows that the
  // zeros above come from the missing provider and not from a lenient settings check.
  auto refused = sync(R"({"settings":5})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "runtime provider settings must be an object");
  EXPECT_EQ(releases(), 1);
}

TEST_P(RuntimeProviderSync, PublishesTheChangedManifestOnceAsTheNextVersion) {
  publish(1);
  publish(2);
  publish(3);
  // The active release is deliberately not the newest. The new number follows the highest stored
  // version (3, so 4), while the content starts from the active release 2, which the variant read
  // back below confirms.
  set_active(2, development_);
  connect_gateways();

  auto done = sync(kSettingsA);
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  ASSERT_TRUE(done->has_value());
  const auto& release = (**done)["runtimeRelease"];
  EXPECT_EQ(release["version"], 4);
  EXPECT_TRUE(release["createdBy"].is_null());
  EXPECT_EQ((**done)["deployment"]["activeReleaseVersion"], 4);
  EXPECT_EQ(active_version(development_), 4);
  // Only the gateway of the development deployment hears of the change; staging did not move, so
  // its queue stays empty.
  EXPECT_EQ(events(), (Events{{"gw-dev", {{development_}}}, {"gw-stage", {}}}));

  const runtime::RuntimeManifest stored = stored_manifest(4);
  EXPECT_EQ(json::write_json(stored.metadata), R"({"variant":2})");
  // The provider's settings are replaced: maxTokens goes from 64 to 256. Index 1 is "rt" because
  // manifest() adds it second.
  EXPECT_EQ(json::write_json(stored.providers[1].settings), R"({"generation":{"maxTokens":256}})");
  EXPECT_EQ(stored.providers[1].resources.at("model"), "m2");
  // Only the generation member of an agent's metadata is exchanged (1 becomes 256), and "keep"
  // survives.
  EXPECT_EQ(json::write_json(agent(stored, "worker").metadata), R"({"generation":{"maxTokens":256},"keep":true})");
  // This agent's metadata was the array [1], which cannot hold members, so it ends as a fresh
  // object with just the generation.
  EXPECT_EQ(json::write_json(agent(stored, "plain").metadata), R"({"generation":{"maxTokens":256}})");
  // "helper" runs on provider "p", so a change to "rt" leaves its metadata empty.
  EXPECT_EQ(json::write_json(agent(stored, "helper").metadata), "{}");

  // The same settings again: nothing more.
  EXPECT_EQ(synced_version(kSettingsA), 0);
  EXPECT_EQ(releases(), 4);
  EXPECT_EQ(events(), (Events{{"gw-dev", {}}, {"gw-stage", {}}}));
}

TEST_P(RuntimeProviderSync, ARuntimeKeyThatIsNotTextFallsBackToTheRouteKey) {
  publish(1);
  set_active(1, development_);
  // The number 7 is ignored and "rt" is used. Empty settings still differ from the stored
  // maxTokens 64, so release 2 is published.
  EXPECT_EQ(synced_version(R"({"runtimeProviderKey":7,"settings":{}})"), 2);
  const runtime::RuntimeManifest stored = stored_manifest(2);
  EXPECT_EQ(json::write_json(stored.providers[1].settings), "{}");
  // Without a generation setting the agents on the provider lose theirs; others keep theirs.
  EXPECT_EQ(json::write_json(agent(stored, "worker").metadata), R"({"keep":true})");
  // The array metadata becomes an object even when there is no generation to put in it.
  EXPECT_EQ(json::write_json(agent(stored, "plain").metadata), "{}");

  // A text key names the manifest provider, whatever the route's key.
  EXPECT_EQ(synced_version(kSettingsB, "renamed"), 0);
  // Here the route key "renamed" matches no provider, yet the text key "rt" does, so release 3
  // follows release 2.
  EXPECT_EQ(synced_version(R"({"runtimeProviderKey":"rt","settings":{"generation":{"maxTokens":512}}})", "renamed"), 3);
}

TEST_P(RuntimeProviderSync, SettingsBackToAnOlderReleaseActivateIt) {
  publish(1);
  set_active(1, development_);
  EXPECT_EQ(synced_version(kSettingsA), 2);
  EXPECT_EQ(synced_version(kSettingsB), 3);
  // Release 3 is active now, but applying the first settings to it gives the content of release 2
  // again. That release is activated instead of a copy being stored, so the count stays at 3.
  auto back = sync(kSettingsA);
  ASSERT_TRUE(back.has_value()) << back.error().debug();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ((**back)["runtimeRelease"]["version"], 2);
  EXPECT_EQ((**back)["deployment"]["activeReleaseVersion"], 2);
  EXPECT_EQ(active_version(development_), 2);
  EXPECT_EQ(releases(), 3);
}

TEST_P(RuntimeProviderSync, RebuildsTheProfilesThatChatThroughTheConnection) {
  publish(1);
  set_active(1, development_);
  // The resourceId is padded with spaces, so finding the agent "worker" also depends on it being
  // trimmed.
  db::NewProfileVersion through;
  // The runtime settings' resourceId names the manifest agent; the source's plays no part.
  through.runtime = parsed(R"({"generation":{"temperature":0.5},"resourceId":"  worker "})");
  through.source = parsed(R"({"resourceId":"plain"})");
  through.capabilities = {chat_on("rt")};
  // The slug differs from every agent id, so the match with "worker" can only come from the
  // resourceId.
  const Profile worker = add_profile_versions("worker-profile", 1, through);
  db::NewProfileVersion elsewhere;
  elsewhere.capabilities = {chat_on("p")};
  // The slug equals the id of an agent on "rt", but the profile chats through "p", so it must not
  // be rebuilt by this change.
  const Profile plain = add_profile_versions("plain", 1, elsewhere);
  (void)plain;

  EXPECT_EQ(synced_version(kSettingsA), 2);
  const runtime::RuntimeManifest stored = stored_manifest(2);
  const Json& metadata = agent(stored, "worker").metadata;
  // The profile's own generation wins over the provider's maxTokens 256 for the agent it
  // describes.
  EXPECT_EQ(json::write_json(metadata["generation"]), R"({"temperature":0.5})");
  EXPECT_EQ(metadata["agentProfile"]["versionId"], worker.versions[0].to_string());
  EXPECT_EQ(agent(stored, "worker").provider, "rt");
  // The profile on another provider key is left alone: only the provider's generation reaches it.
  EXPECT_FALSE(agent(stored, "plain").metadata.contains("agentProfile"));
  EXPECT_EQ(json::write_json(agent(stored, "plain").metadata), R"({"generation":{"maxTokens":256}})");
}

TEST_P(RuntimeProviderSync, APrimaryThatLosesSyncBeforeTheUpdateKeepsItsRelease) {
  publish(1);
  set_active(1, development_);
  set_config_sync(development_, false);
  db::PrimaryReleaseChange change;
  change.id = Uuid::new_v4();
  change.project_id = app_;
  change.version = 2;
  // Well-formed text only, not the hash of manifest(9). The publish at the end of the test
  // succeeds with it.
  change.content_hash = "sha256:" + std::string(64, 'c');
  change.manifest = json::to_value(manifest(9));
  change.deployment_id = development_;
  // Covers both ways of moving the primary: storing a new release 2, and activating release 1,
  // which is already stored.
  for (const bool stored : {false, true}) {
    change.stored = stored;
    if (stored) change.version = 1;
    auto refused = run(db().publish_primary_runtime_release(change));
    ASSERT_FALSE(refused.has_value()) << stored;
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Conflict) << stored;
    EXPECT_EQ(refused.error().display(), "primary deployment must enable runtime configuration sync") << stored;
    // A refused change leaves no release row behind, in the storing case as well.
    EXPECT_EQ(releases(), 1) << stored;
  }
  // Sync is switched back on for development first, so the next refusal can only come from naming
  // the staging deployment.
  set_config_sync(development_, true);
  change.deployment_id = staging_;
  change.stored = false;
  change.version = 2;
  auto not_primary = run(db().publish_primary_runtime_release(change));
  ASSERT_FALSE(not_primary.has_value());
  EXPECT_EQ(not_primary.error().display(), "primary deployment must enable runtime configuration sync");
  EXPECT_EQ(releases(), 1);

  // The same change with the primary's id goes through, which shows that the refusals were about
  // the deployment and not about the other fields.
  change.deployment_id = development_;
  ASSERT_TRUE(run(db().publish_primary_runtime_release(change)).has_value());
  EXPECT_EQ(releases(), 2);
  EXPECT_EQ(active_version(development_), 2);
}

// TEST_P bodies run only through an instantiation, so without this none of the tests above would
// run.
WEXO_INSTANTIATE_DIALECTS(RuntimeProviderSync);

}  // namespace runtime_provider_sync_test
}  // namespace wexo::server::api
