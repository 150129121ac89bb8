// The two reads behind an App's agent candidates, on both dialects: the (provider key, resource id)
// pairs its profiles serve and its archived profiles with their bindings and fallbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "server/db/profile_rows.hpp"
#include "tests/server/db/migrated_database.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::db {
namespace agent_references_test {

using wexo::testing::json_text;

// Fixture with two Apps, so that each read can be shown to leave out the other App's profiles.
// Profiles and versions go in through the Database methods, bindings through plain SQL.
class AgentReferencesTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it must be
    // checked here before add_app uses the database.
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
    other_app_ = add_app("app-two");
  }
  // A profile of `app` whose active version has `source` and the given capabilities.
  Uuid profile_with(const Uuid& app, const std::string& slug, const std::string& source,
                    const std::vector<ProfileCapabilityDraft>& capabilities) {
    // The first version made for a profile becomes its active one. A second create_profile_version
    // does not take over, which the "moved" profile below relies on.
    const Uuid profile = create_app_profile(app, slug).id;
    NewProfileVersion version;
    version.source = json_text(source);
    version.capabilities = capabilities;
    auto made = run(db().create_profile_version(profile, version));
    EXPECT_TRUE(made.has_value()) << made.error().debug();
    return profile;
  }
  static ProfileCapabilityDraft capability(std::string kind, std::string key, std::optional<std::string> resource,
                                           std::string type = "openai") {
    // With no resource the capability carries only its key, and the agent id has to come from the
    // version's source.
    return ProfileCapabilityDraft{.kind = std::move(kind),
                                  .provider_type = std::move(type),
                                  .provider_key = std::move(key),
                                  .resource_id = std::move(resource)};
  }
  // The provider is fixed to 'openclaw', and that is the provider type the archived rows of bound
  // profiles show.
  void bind(const Uuid& profile, const std::string& agent, const std::string& gateway, const std::string& config) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id, config) "
        "VALUES ($1, $2, 'openclaw', $3, $4, $5)");
    exec(q, Uuid::new_v4(), profile, gateway, agent, json_text(config));
  }
  // Pairs are sorted because the read promises no order here, but duplicates are kept, so a pair
  // listed twice would fail the comparison.
  std::vector<std::pair<std::string, std::string>> refs(const Uuid& app) {
    auto listed = run(db().list_profile_agent_refs(app));
    EXPECT_TRUE(listed.has_value()) << listed.error().debug();
    std::vector<std::pair<std::string, std::string>> out;
    if (listed) {
      for (const ProfileAgentRef& ref : *listed) out.emplace_back(ref.provider_key, ref.resource_id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<ArchivedAgentRow> archived(const Uuid& app) {
    auto listed = run(db().list_archived_agents(app));
    EXPECT_TRUE(listed.has_value()) << listed.error().debug();
    return listed ? std::move(listed).value() : std::vector<ArchivedAgentRow>{};
  }
  // One line per row, where an absent gateway shows as nothing between two bars: "Name
  // bare||bare||custom".
  static std::string describe(const ArchivedAgentRow& row) {
    return row.name + "|" + row.gateway_id + "|" + row.agent_id + "|" + row.provider_key + "|" + row.provider_type;
  }

  Uuid app_, other_app_;
};

TEST_P(AgentReferencesTest, ProfilesServeTheirCapabilitiesResourcesOrTheSourcesResourceId) {
  // Two capabilities of different kinds name the same pair (main, agent-1), which must come out
  // once.
  profile_with(app_, "direct", "{}", {capability("chat", "main", "agent-1"), capability("tool", "main", "agent-1")});
  profile_with(app_, "sourced", R"({"resourceId":"agent-2"})", {capability("chat", "scoped", std::nullopt)});
  // A numeric resourceId is read as its text, so 42 gives the pair (numbers, "42").
  profile_with(app_, "numeric", R"({"resourceId":42})", {capability("chat", "numbers", std::nullopt)});
  // Neither the capability nor the source names a resource, so this profile adds no pair.
  profile_with(app_, "nothing", "{}", {capability("chat", "bare", std::nullopt)});
  archive_profile(profile_with(app_, "archived", "{}", {capability("chat", "gone", "agent-3")}));
  profile_with(other_app_, "foreign", "{}", {capability("chat", "main", "agent-4")});
  // A version that is not the active one does not count.
  const Uuid moved = profile_with(app_, "moved", "{}", {capability("chat", "old", "agent-5")});
  NewProfileVersion next;
  next.capabilities = {capability("chat", "new", "agent-6")};
  auto second = run(db().create_profile_version(moved, next));
  ASSERT_TRUE(second.has_value());

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"main", "agent-1"}, {"numbers", "42"}, {"old", "agent-5"}, {"scoped", "agent-2"}};
  EXPECT_EQ(refs(app_), expected);
  EXPECT_TRUE(refs(add_app("empty")).empty());
}

TEST_P(AgentReferencesTest, ArchivedProfilesOnePerBindingWithTheirFallbacks) {
  // Each binding gives a row of its own with the binding's gateway and agent. Its config key wins
  // over the capability's, so agent-a shows config-key, while agent-b has no usable key in its
  // config and falls back to cap-key.
  const Uuid bound = profile_with(app_, "bound", "{}", {capability("chat", "cap-key", "r", "cap-type")});
  bind(bound, "agent-a", "gw-1", R"({"providerKey":"config-key"})");
  bind(bound, "agent-b", "gw-2", R"({"providerKey":""})");
  const Uuid bare = create_app_profile(app_, "bare").id;
  // Without bindings or capabilities, the key, the type and the agent id all come from the source,
  // with 7 read as "7".
  const Uuid sourced =
      profile_with(app_, "sourced", R"({"resourceId":7,"providerKey":"source-key","type":"openclaw"})", {});
  // The capability's key and type win over the source's key. No resource is named anywhere, so the
  // slug "capable" stands in as the agent id.
  const Uuid capable = profile_with(app_, "capable", R"({"providerKey":"source-key"})",
                                    {capability("chat", "first-key", std::nullopt, "first-type")});
  const Uuid active = profile_with(app_, "active", "{}", {capability("chat", "x", "y")});
  const Uuid foreign = profile_with(other_app_, "foreign", "{}", {});
  // "active" is left out on purpose and must not be listed; "foreign" is archived but belongs to
  // the other App.
  for (const Uuid& id : {bound, bare, sourced, capable, foreign}) archive_profile(id);
  (void)active;
  // Distinct update times: the list runs from the most recently updated.
  static constexpr sql::Statement at = sql::Statement::both("UPDATE agent_profiles SET updated_at = $2 WHERE id = $1");
  const auto day = [](std::int64_t n) { return from_unix_ms(1'600'000'000'000 + n * 86'400'000); };
  // These updates run after the archiving, so they replace whatever time it left; day(4) is the
  // latest and puts "bound" first.
  exec(at, bound, day(4));
  exec(at, bare, day(3));
  exec(at, sourced, day(2));
  exec(at, capable, day(1));

  const std::vector<ArchivedAgentRow> rows = archived(app_);
  std::vector<std::string> described;
  for (const ArchivedAgentRow& row : rows) described.push_back(describe(row));
  // Must stop the test on a wrong size, since the sort below reaches two elements in. Two rows for
  // "bound" and one for each other archived profile make five.
  ASSERT_EQ(described.size(), 5u);
  // The two rows of one profile come in no fixed order.
  std::sort(described.begin(), described.begin() + 2);
  const std::vector<std::string> expected = {
      "Name bound|gw-1|agent-a|config-key|openclaw",
      "Name bound|gw-2|agent-b|cap-key|openclaw",
      "Name bare||bare||custom",
      "Name sourced||7|source-key|openclaw",
      "Name capable||capable|first-key|first-type",
  };
  EXPECT_EQ(described, expected);
  // Both of the first two rows belong to "bound", so this holds in either order.
  EXPECT_EQ(rows[0].profile_id, bound);
  EXPECT_EQ(rows[2].profile_id, bare);
  EXPECT_TRUE(archived(add_app("empty")).empty());
}

WEXO_INSTANTIATE_DIALECTS(AgentReferencesTest);

}  // namespace agent_references_test
}  // namespace wexo::server::db
