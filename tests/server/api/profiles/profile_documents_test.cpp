// profile_version_view and profile_detail_document on both dialects: versions newest first, each
// with its own capabilities, archived versions included, the rollout heaviest first, the empty
// cases, and documents rendered through a warm capability cache that match a fresh rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/models/profile_views.hpp"
#include "server/api/profiles/profile_documents.hpp"
#include "server/api/profiles/version_capability_cache.hpp"
#include "server/db/profile_rows.hpp"
#include "tests/server/db/migrated_database.hpp"

namespace wexo::server::api {
namespace profile_documents_test {

// Renders profile detail documents from a migrated database in both SQL dialects and checks their
// order, contents and exact text. The helpers offer three ways to the same document: parsed, as
// raw text, and rebuilt from rows without a cache as the reference. Tests insert versions and
// capabilities first, then render through a capability cache that may be cold, warm or too small.
// The result may never depend on which of these it was, so most checks set two renderings side by
// side. The last test exercises the cache alone, without a database.
class ProfileDocumentsTest : public db::testing::MigratedDatabaseTest {
 protected:
  // Goes through cache_, so a second call in the same test starts with what the first one left
  // there.
  Json detail(const Uuid& profile) { return detail(profile, cache_); }
  Json detail(const Uuid& profile, VersionCapabilityCache& cache) {
    auto row = run(db().get_profile(profile));
    // The profile must exist: its row is dereferenced on the next line.
    EXPECT_TRUE(row.has_value());
    auto document = run(profile_detail_document(db(), *row, cache));
    // The streamed error is evaluated only when the check fails, so error() is not touched on a
    // document that has a value.
    EXPECT_TRUE(document.has_value()) << document.error().debug();
    if (!document) return Json();
    auto parsed = json::read_json(*document);
    EXPECT_TRUE(parsed.has_value()) << *document;
    return parsed ? *parsed : Json();
  }
  // The document as one value built from its parts and written whole, the way every other route
  // answers: the detail text must be these bytes exactly.
  std::string written_whole(const Uuid& profile) {
    auto row = run(db().get_profile(profile));
    auto versions = run(db().list_profile_versions(profile));
    auto rollout = run(db().list_profile_rollouts(profile));
    EXPECT_TRUE(row && versions && rollout);
    // EXPECT records a failure but carries on, so this return keeps the loops below from
    // dereferencing an empty result.
    if (!row || !versions || !rollout) return {};
    Json views = Json::array();
    for (const db::ProfileVersionRow& version : *versions) {
      // Each version is rendered alone and no cache is passed in, which keeps the expected text
      // independent of the cache under test.
      auto view = run(profile_version_view(db(), version));
      EXPECT_TRUE(view.has_value());
      // A view that failed still takes its place as null, so the views after it keep their index.
      views.push_back(view ? *view : Json());
    }
    // The members are set in ascending name order, so the text comes out the same whether objects
    // keep insertion order or sort their keys.
    Json document = Json::object();
    document["profile"] = agent_profile_json(*row);
    document["rollout"] = json_array_of(*rollout, profile_rollout_json);
    document["versions"] = std::move(views);
    return json::write_json(document);
  }
  // Returns the text unparsed. Parsing and writing it again, as the callers of detail do, would
  // hide differences in spacing, escapes or number forms that the byte comparisons are meant to
  // catch.
  std::string detail_text(const Uuid& profile, VersionCapabilityCache& cache) {
    auto row = run(db().get_profile(profile));
    EXPECT_TRUE(row.has_value());
    auto document = run(profile_detail_document(db(), *row, cache));
    EXPECT_TRUE(document.has_value()) << document.error().debug();
    return document ? *document : std::string();
  }
  // The document through the shared cache, next to one rendered from nothing.
  void expect_same_as_fresh(const Uuid& profile) {
    // Starts empty, so every capability on this side has to come from the database.
    VersionCapabilityCache fresh;
    EXPECT_EQ(json::write_json(detail(profile)), json::write_json(detail(profile, fresh)));
  }
  // A version as create_profile_version writes it, with one capability of each kind.
  Uuid add_version_with(const Uuid& profile, const std::vector<std::string>& capability_kinds) {
    db::NewProfileVersion version;
    for (const std::string& kind : capability_kinds) {
      // The resource id follows from the kind: "chat" gives "chat-model". An empty list of kinds
      // makes a version without capabilities.
      version.capabilities.push_back(db::ProfileCapabilityDraft{
          .kind = kind, .provider_type = "openai", .provider_key = "main", .resource_id = kind + "-model"});
    }
    auto created = run(db().create_profile_version(profile, version));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? created->id : Uuid();
  }
  // Changes the row directly in the database and tells no cache about it, so a later rendering has
  // to notice the new archive time by itself. The two texts differ because SQLite formats the time
  // as UTC text itself, while Postgres has NOW().
  void archive_version(const Uuid& version) {
    static constexpr sql::Statement q{
        .sqlite = "UPDATE agent_profile_versions SET archived_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
        .postgres = "UPDATE agent_profile_versions SET archived_at = NOW() WHERE id = $1"};
    exec(q, version);
  }

  // GoogleTest builds a new fixture object for each test, so this cache starts empty every time
  // and warms only through calls within the same test.
  VersionCapabilityCache cache_;
  // Sorted: capabilities added within one millisecond come in id order.
  static std::vector<std::string> kinds(const Json& view) {
    std::vector<std::string> out;
    for (const Json& capability : view["capabilities"]) out.push_back(capability["kind"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The versions go in as 1, 3, 2 and must come out as 3, 2, 1. Neither insertion order nor its
// reverse gives that, so the order has to come from the version number.
TEST_P(ProfileDocumentsTest, VersionsNewestFirstEachWithItsOwnCapabilities) {
  const Uuid app = add_app("app-one");
  const db::AgentProfileRow profile = create_app_profile(app, "support");
  const Uuid first = add_version(profile.id, 1, Json::object(), /*archived=*/true);
  const Uuid third = add_version(profile.id, 3);
  const Uuid second = add_version(profile.id, 2);
  // Capabilities are added to the versions in turn, with those of third split around the one of
  // second. They can only be grouped right by version id, not by their place in the table.
  add_capability(first, "chat");
  add_capability(third, "tool");
  add_capability(second, "speech");
  add_capability(third, "chat");
  add_capability(third, "embedding");
  // Another profile's versions and capabilities stay out.
  const Uuid stranger = add_version(create_app_profile(app, "sales").id, 1);
  add_capability(stranger, "chat");
  // The lighter share is listed first, so the heaviest-first order expected below cannot come from
  // the input order. The weights are basis points and add up to 10000.
  std::vector<db::ProfileRolloutAllocation> rollout{{second, 3000}, {third, 7000}};
  ASSERT_TRUE(run(db().set_profile_rollout(profile.id, rollout)).has_value());

  const Json document = detail(profile.id);
  // The exact size catches a member added to the document beside profile, rollout and versions.
  ASSERT_EQ(document.size(), 3u);
  EXPECT_EQ(document["profile"]["id"], profile.id.to_string());
  // The version with the larger share, 7000 against 3000, is the one the profile names as active.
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
  // Comparing the written text tells an empty array from null or an empty object.
  EXPECT_EQ(json::write_json(document["versions"]), "[]");
  EXPECT_EQ(json::write_json(document["rollout"]), "[]");
  EXPECT_TRUE(document["profile"]["activeVersionId"].is_null());

  // The second empty case: the version is there, but its capability list has nothing in it.
  const db::AgentProfileRow plain = create_app_profile(app, "plain");
  add_version(plain.id, 1);
  const Json one = detail(plain.id);
  ASSERT_EQ(one["versions"].size(), 1u);
  EXPECT_EQ(json::write_json(one["versions"][0]["capabilities"]), "[]");
}

TEST_P(ProfileDocumentsTest, AWarmCacheRendersWhatAFreshReadRenders) {
  const Uuid app = add_app("app-one");
  const db::AgentProfileRow profile = create_app_profile(app, "support");
  const Uuid first = add_version_with(profile.id, {"chat"});
  const Uuid second = add_version_with(profile.id, {"tool", "speech"});
  // This first rendering fills the cache. The 2 entries expected next are one for each version,
  // although the versions hold three capabilities between them.
  const Json cold = detail(profile.id);
  EXPECT_EQ(cache_.size(), 2u);
  expect_same_as_fresh(profile.id);

  // A new version brings its own capabilities; the cached ones stay with their versions.
  const Uuid third = add_version_with(profile.id, {"embedding"});
  const Json warm = detail(profile.id);
  ASSERT_EQ(warm["versions"].size(), 3u);
  EXPECT_EQ(warm["versions"][0]["version"]["id"], third.to_string());
  EXPECT_EQ(kinds(warm["versions"][0]), std::vector<std::string>{"embedding"});
  EXPECT_EQ(warm["versions"][1]["version"]["id"], second.to_string());
  EXPECT_EQ(kinds(warm["versions"][1]), (std::vector<std::string>{"speech", "tool"}));
  EXPECT_EQ(kinds(warm["versions"][2]), std::vector<std::string>{"chat"});
  // The new version moved the others down by one, so index 1 now is the version that stood at
  // index 0 in the cold document. Its text must not have changed.
  EXPECT_EQ(json::write_json(warm["versions"][1]), json::write_json(cold["versions"][0]));
  expect_same_as_fresh(profile.id);

  // A change to a version row shows at once: only capabilities are kept.
  archive_version(first);
  // The capabilities of first are still cached from the earlier renderings, while its archive time
  // has to come from the row as it is now.
  const Json archived = detail(profile.id);
  EXPECT_EQ(archived["versions"][2]["version"]["id"], first.to_string());
  EXPECT_TRUE(archived["versions"][2]["version"]["archivedAt"].is_string());
  expect_same_as_fresh(profile.id);

  // Another profile's document through the same cache holds only its own capabilities.
  const db::AgentProfileRow other = create_app_profile(app, "sales");
  add_version_with(other.id, {"speech"});
  const Json stranger = detail(other.id);
  ASSERT_EQ(stranger["versions"].size(), 1u);
  EXPECT_EQ(kinds(stranger["versions"][0]), std::vector<std::string>{"speech"});
  expect_same_as_fresh(other.id);
  // Renders the first profile once more, now that the cache also holds an entry of the other one.
  expect_same_as_fresh(profile.id);
}

TEST_P(ProfileDocumentsTest, TheDetailTextIsTheWholeDocumentWrittenAsOneValue) {
  const Uuid app = add_app("app-one");
  const db::AgentProfileRow bare = create_app_profile(app, "bare");
  const db::AgentProfileRow profile = create_app_profile(app, "support");
  const Uuid first = add_version_with(profile.id, {"chat", "tool"});
  // A version without capabilities between two that have some, so an empty list is also written in
  // the middle of the array.
  add_version_with(profile.id, {});
  add_version_with(profile.id, {"speech", "embedding", "chat"});
  // A capability whose config and schema hold values of every kind, escapes and non-ASCII text.
  db::NewProfileVersion varied;
  varied.capabilities.push_back(db::ProfileCapabilityDraft{
      .kind = "chat",
      .provider_type = "openai",
      .provider_key = "main",
      .resource_id = std::nullopt,
      .config = json::read_json(R"({"t":0.2,"n":-3,"big":1e21,"s":"\u00e9\n\"q\"/","z":null,"b":[true,{}]})").value(),
      .input_schema = json::read_json(R"({"type":"object","properties":{"q":{"type":"string"}}})").value()});
  auto created = run(db().create_profile_version(profile.id, varied));
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  const Uuid third = created->id;
  std::vector<db::ProfileRolloutAllocation> rollout{{first, 2500}, {third, 7500}};
  ASSERT_TRUE(run(db().set_profile_rollout(profile.id, rollout)).has_value());
  // Archiving comes before the loop, because the expected text is built once for each profile and
  // has to hold for all four renderings.
  archive_version(first);

  // The bare profile covers a document whose two lists are both empty.
  for (const Uuid& id : {bare.id, profile.id}) {
    const std::string expected = written_whole(id);
    VersionCapabilityCache fresh;
    EXPECT_EQ(detail_text(id, fresh), expected);  // every capability read and rendered
    EXPECT_EQ(detail_text(id, fresh), expected);  // every capability from the cache
    // One slot for the four versions of the second profile: at most one can be cached when a
    // rendering starts, so at least three are read again each time.
    VersionCapabilityCache one(1);
    EXPECT_EQ(detail_text(id, one), expected);  // a mix of both
    EXPECT_EQ(detail_text(id, one), expected);
  }
}

TEST_P(ProfileDocumentsTest, AVersionArchivedAfterItsViewWasKeptShowsItsArchiveTime) {
  const Uuid app = add_app("app-one");
  const db::AgentProfileRow profile = create_app_profile(app, "support");
  const Uuid first = add_version_with(profile.id, {"chat"});
  add_version_with(profile.id, {"tool"});
  VersionCapabilityCache cache;
  EXPECT_EQ(detail_text(profile.id, cache), written_whole(profile.id));
  // Shows that the next rendering starts warm. With an empty cache the test would pass without
  // trying the case it is for.
  ASSERT_EQ(cache.size(), 2u);

  archive_version(first);
  // The reference is built again after the archiving, since the text from before lacks the archive
  // time.
  const std::string expected = written_whole(profile.id);
  const std::string kept = detail_text(profile.id, cache);
  EXPECT_EQ(kept, expected);
  VersionCapabilityCache fresh;
  EXPECT_EQ(detail_text(profile.id, fresh), expected);
  const Json document = json::read_json(kept).value();
  EXPECT_TRUE(document["versions"][0]["version"]["archivedAt"].is_null());
  EXPECT_TRUE(document["versions"][1]["version"]["archivedAt"].is_string());
}

// Four versions against a capacity of two: each rendering has to push entries out while it runs,
// and the document must still be complete and the same.
TEST_P(ProfileDocumentsTest, TheCacheKeepsAtMostItsCapacity) {
  const Uuid app = add_app("app-one");
  const db::AgentProfileRow profile = create_app_profile(app, "support");
  for (const char* kind : {"chat", "tool", "speech", "embedding"}) add_version_with(profile.id, {kind});
  VersionCapabilityCache small(2);
  const Json once = detail(profile.id, small);
  EXPECT_EQ(small.size(), 2u);
  const Json again = detail(profile.id, small);
  EXPECT_EQ(small.size(), 2u);
  EXPECT_EQ(json::write_json(again), json::write_json(once));
  // cache_ has not been used in this test before, so this compares with a rendering read wholly
  // from the database.
  EXPECT_EQ(json::write_json(again), json::write_json(detail(profile.id)));
}

TEST(VersionCapabilityCache, TheLeastRecentlyUsedEntryGoesFirst) {
  // Only the capabilities text tells the entries apart; the second text is the same for all of
  // them.
  const auto texts = [](const char* capabilities) {
    return std::make_shared<const VersionViewText>(VersionViewText{capabilities, "}"});
  };
  VersionCapabilityCache cache(2);
  const Uuid a = Uuid::new_v4();
  const Uuid b = Uuid::new_v4();
  const Uuid c = Uuid::new_v4();
  cache.insert(a, texts("a"));
  cache.insert(b, texts("b"));
  ASSERT_NE(cache.find(a), nullptr);  // a is now the more recent
  // The cache is full with a and b. The lookup above renewed a, which leaves b as the oldest, so
  // inserting c pushes b out. Without that lookup a would go.
  cache.insert(c, texts("c"));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find(b), nullptr);
  ASSERT_NE(cache.find(a), nullptr);
  EXPECT_EQ(cache.find(a)->capabilities, "a");
  ASSERT_NE(cache.find(c), nullptr);
  // An existing entry is kept.
  cache.insert(c, texts("other"));
  // Inserting under a known id does not replace the entry, so the text is still "c" and not
  // "other".
  EXPECT_EQ(cache.find(c)->capabilities, "c");
}

// Gives the TEST_P cases their dialect. The plain TEST above takes no parameter and is not
// repeated.
WEXO_INSTANTIATE_DIALECTS(ProfileDocumentsTest);

}  // namespace profile_documents_test
}  // namespace wexo::server::api
