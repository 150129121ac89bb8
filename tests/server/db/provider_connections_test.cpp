// The provider connection store on both dialects: listing, the secret read, the status update, the
// save through store_provider_connection and the delete with its usage check.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json/reader.hpp"
#include "server/api/providers/provider_store.hpp"
#include "server/db/database.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server::db {
namespace provider_connections_test {

// Drives the store through the real save, status, read and delete calls, while the agent profiles
// that may use a connection are written straight to the tables. The profile helpers build up one
// state in steps: a version must exist before a capability can hang on it or a profile can be
// pointed at it.
class ProviderConnections : public wexo::testing::DatabaseFixture {
 protected:
  // The sealed text carries the number of secret keys, so a draft with two keys holds "sealed-2"
  // and one with none holds "sealed-0". Nothing is really encrypted here; the store only has to
  // hand the text back.
  api::ProviderConnectionDraft draft(std::string key, std::string name, std::vector<std::string> secret_keys) {
    // Taken before the vector is moved into the draft, so the count does not depend on the order
    // of the initializers.
    const std::size_t secret_count = secret_keys.size();
    return api::ProviderConnectionDraft{.provider_key = std::move(key),
                                        .name = std::move(name),
                                        .provider_type = "openai-compatible",
                                        .base_url = "https://api.example.com/v1",
                                        .encrypted_secret_json = "sealed-" + std::to_string(secret_count),
                                        .secret_keys = std::move(secret_keys),
                                        .display_secret = "****ijkl",
                                        .config = *json::read_json(R"({"model":"m"})")};
  }
  // Source kind and source key are fixed, which leaves the App's slug and the draft as the only
  // inputs that vary. The result comes back unchecked because some tests expect the save to fail.
  Result<ProviderConnectionRow, ApiError> save(std::string slug, api::ProviderConnectionDraft content) {
    return run(
        api::store_provider_connection(db(), std::move(slug), "registry", "openai-compatible", std::move(content)));
  }
  // A version of the profile whose source names `source_key` (when given), archived or not.
  Uuid add_version(const Uuid& profile, int number, std::optional<std::string> source_key, bool archived) {
    // The dialects differ only in how they write the current time. The CASE has no ELSE, so a
    // version that is not archived gets NULL in archived_at.
    static constexpr sql::Statement q{
        "INSERT INTO agent_profile_versions (id, profile_id, version_number, content_hash, source, archived_at) "
        "VALUES ($1, $2, $3, 'h', $4, CASE WHEN $5 THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END)",
        "INSERT INTO agent_profile_versions (id, profile_id, version_number, content_hash, source, archived_at) "
        "VALUES ($1, $2, $3, 'h', $4, CASE WHEN $5 THEN NOW() END)"};
    // Without a source key the column holds an empty object, so the version names no provider
    // through its source.
    Json source = Json::object();
    if (source_key) source["providerKey"] = *source_key;
    const Uuid id = Uuid::new_v4();
    exec(q, id, profile, number, source, archived);
    return id;
  }
  // The capability belongs to a version, not to the profile, so archiving that version also takes
  // its capabilities out of use.
  void add_capability(const Uuid& version, std::string provider_key) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, provider_type, provider_key) "
        "VALUES ($1, $2, 'chat', 'openai-compatible', $3)");
    exec(q, Uuid::new_v4(), version, provider_key);
  }
  // The profile is bound as $1 and the version as $2, although $2 comes first in the text.
  void activate(const Uuid& profile, const Uuid& version) {
    exec(sql::Statement::both("UPDATE agent_profiles SET active_version_id = $2 WHERE id = $1"), profile, version);
  }
  // Stamps the profile alone. Its versions keep a NULL archived_at, which lets a test tell an
  // archived profile from an archived version.
  void archive_profile(const Uuid& profile) {
    exec(sql::Statement{"UPDATE agent_profiles SET archived_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
                        "UPDATE agent_profiles SET archived_at = NOW() WHERE id = $1"},
         profile);
  }
  // Lets the clock move on between two writes, so that their times differ even when stored to the
  // millisecond.
  void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
};

TEST_P(ProviderConnections, SavingAnExistingKeyReplacesItsContentAndKeepsItsIdentity) {
  const Uuid app = add_project("app").id;
  add_project("other");
  // A known App without connections gives an empty list, whereas an unknown slug is an error.
  EXPECT_TRUE(run(db().list_provider_connections("app"))->empty());

  // The key names are deliberately out of alphabetical order, so sorting them on the way in or out
  // would fail the comparison below.
  auto first = save("app", draft("openai", "First", {"token", "apiKey"}));
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(first->project_id, app);
  EXPECT_EQ(first->source_kind, "registry");
  EXPECT_EQ(first->source_key, "openai-compatible");
  EXPECT_EQ(first->status, "configured");
  EXPECT_EQ(first->secret_keys, (std::vector<std::string>{"token", "apiKey"}));
  EXPECT_EQ(first->config["model"], "m");
  EXPECT_EQ(first->last_checked_at, std::nullopt);

  // A status update counts as a check: it stamps last_checked_at and updated_at with the same time
  // and leaves the rest of the content, such as the name, alone.
  auto probed = run(db().update_provider_connection_status(first->id, "offline"));
  ASSERT_TRUE(probed.has_value()) << probed.error().debug();
  EXPECT_EQ(probed->status, "offline");
  ASSERT_TRUE(probed->last_checked_at.has_value());
  EXPECT_EQ(probed->last_checked_at, probed->updated_at);
  EXPECT_EQ(probed->name, "First");

  // Needed for the strict comparison of updated_at below.
  pause();
  auto content = draft("openai", "Second", {"b", "a"});
  // An absent display secret must overwrite the stored "****ijkl" with NULL rather than leave the
  // old value standing.
  content.display_secret = std::nullopt;
  auto second = save("app", std::move(content));
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  // Id, creation time and last check survive the second save, while the status goes from "offline"
  // back to "configured".
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->created_at, first->created_at);
  EXPECT_EQ(second->last_checked_at, probed->last_checked_at);
  EXPECT_GT(second->updated_at, probed->updated_at);
  EXPECT_EQ(second->status, "configured");
  EXPECT_EQ(second->name, "Second");
  EXPECT_EQ(second->display_secret, std::nullopt);

  auto secret = run(db().get_provider_connection_with_secret("app", "openai"));
  ASSERT_TRUE(secret.has_value()) << secret.error().debug();
  EXPECT_EQ(secret->encrypted_secret_json, "sealed-2");
  // Both drafts carry two keys, so it is the key names, in the order given, that show the second
  // save was stored.
  EXPECT_EQ(secret->secret_keys, (std::vector<std::string>{"b", "a"}));

  // The same key in another App is a row of its own; the listing is oldest first.
  pause();
  ASSERT_TRUE(save("other", draft("openai", "Theirs", {})).has_value());
  pause();
  ASSERT_TRUE(save("app", draft("later", "Later", {})).has_value());
  // "openai" comes first by creation time although it was updated after it was made; by name,
  // "later" would lead.
  auto listed = run(db().list_provider_connections("app"));
  ASSERT_TRUE(listed.has_value()) << listed.error().debug();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].provider_key, "openai");
  EXPECT_EQ((*listed)[0].name, "Second");
  EXPECT_EQ((*listed)[1].provider_key, "later");
  // Two rows in "app" and one in "other".
  EXPECT_EQ(count("provider_connections"), 3);
}

TEST_P(ProviderConnections, UnknownAppsKeysAndIdsAreNotFound) {
  add_project("app");
  ASSERT_TRUE(save("app", draft("openai", "First", {})).has_value());
  // Calling error() on each result relies on every one of these calls failing. "OpenAI" against
  // the stored "openai" shows that keys are matched by case.
  const std::vector<ApiError> errors{
      run(db().list_provider_connections("nobody")).error(),
      run(db().get_provider_connection_with_secret("nobody", "openai")).error(),
      run(db().get_provider_connection_with_secret("app", "OpenAI")).error(),
      run(db().update_provider_connection_status(Uuid::new_v4(), "online")).error(),
      save("nobody", draft("openai", "First", {})).error(),
  };
  for (const auto& error : errors) EXPECT_EQ(error.kind(), ApiError::Kind::NotFound) << error.debug();
  // The save into the unknown App left no row behind.
  EXPECT_EQ(count("provider_connections"), 1);
}

// Where the key is named, and whether that keeps the connection.
struct UsageCase {
  const char* name;
  bool capability;  // named by a capability (else by the version's source "providerKey")
  bool active;      // the naming version is the profile's active one
  bool archived_version;
  bool archived_profile;
  bool blocks;
};

TEST_P(ProviderConnections, DeleteIsRefusedWhileAnUnarchivedVersionNamesTheKey) {
  // Either way of naming the key blocks the delete, whether or not the version is active. Only
  // archiving the version or its profile lifts the block.
  const UsageCase cases[] = {
      {"capability of the active version", true, true, false, false, true},
      {"source of the active version", false, true, false, false, true},
      {"capability of another version", true, false, false, false, true},
      {"source of another version", false, false, false, false, true},
      {"capability of an archived version", true, false, true, false, false},
      {"source of an archived version", false, false, true, false, false},
      {"capability of an archived profile", true, true, false, true, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own App, "app-0" to "app-6", so nothing left by one case can block the
    // next.
    const std::string slug = "app-" + std::to_string(index++);
    const Uuid app = add_project(slug).id;
    ASSERT_TRUE(save(slug, draft("openai", "First", {})).has_value());
    const Uuid profile = add_profile(app);
    const Uuid active = add_version(profile, 1, std::nullopt, false);
    // A capability for some other key, so a delete that was refused for any capability at all
    // would fail the archived cases.
    add_capability(active, "unrelated");
    activate(profile, active);
    // An active case reuses version 1; the others add version 2 beside it. In the capability cases
    // the source stays empty, so only one of the two ways of naming the key is tested at a time.
    const Uuid naming =
        c.active ? active
                 : add_version(profile, 2, c.capability ? std::nullopt : std::optional<std::string>("openai"),
                               c.archived_version);
    // Version 1 was inserted with an empty source, so the key has to be written into it
    // afterwards.
    if (c.active && !c.capability) {
      exec(
          sql::Statement{
              "UPDATE agent_profile_versions SET source = '{\"providerKey\":\"openai\"}' WHERE id = $1",
              "UPDATE agent_profile_versions SET source = '{\"providerKey\":\"openai\"}'::jsonb WHERE id = $1"},
          active);
    }
    if (c.capability) add_capability(naming, "openai");
    if (c.archived_profile) archive_profile(profile);

    // Takes the project's id, unlike the listing and the secret read, which take the slug.
    auto removed = run(db().delete_provider_connection(app, "openai"));
    if (c.blocks) {
      ASSERT_FALSE(removed.has_value());
      EXPECT_EQ(removed.error().kind(), ApiError::Kind::Conflict);
      EXPECT_EQ(removed.error().display(),
                "Remove or move the agents using this provider before disconnecting it from the project.");
      // A refused delete must leave the connection readable.
      EXPECT_TRUE(run(db().get_provider_connection_with_secret(slug, "openai")).has_value());
    } else {
      ASSERT_TRUE(removed.has_value()) << removed.error().debug();
      EXPECT_EQ(run(db().list_provider_connections(slug))->size(), 0u);
      // Deleting again is NotFound, not a silent success.
      EXPECT_EQ(run(db().delete_provider_connection(app, "openai")).error().kind(), ApiError::Kind::NotFound);
    }
  }
}

WEXO_INSTANTIATE_DIALECTS(ProviderConnections);

}  // namespace provider_connections_test
}  // namespace wexo::server::db
