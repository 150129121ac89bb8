// Importing and finding advertised agents on both dialects: the rows a new import writes, reuse of
// an existing binding, slug allocation, provider key and type fallbacks, atomicity and overlapping
// imports of one agent.
#include <gtest/gtest.h>

#include "server/db/binding_rows.hpp"
#include "server/db/discovered_agents.hpp"
#include "server/db/profile_content.hpp"
#include "tests/server/db/concurrent_runs.hpp"
#include "tests/server/db/migrated_database.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::db {
namespace discovered_agent_import_test {

using wexo::testing::json_text;

// Checks how an advertised agent is turned into stored rows, and when existing rows are used
// instead. The slug and key helpers are tested alone first. The database tests then import made-up
// agents into one App and follow the returned binding to its profile, active version and
// capabilities. Row counts taken before and after show what an import wrote. Import and search
// must agree on what counts as the same agent, since a search that missed would let repeated
// imports pile up profiles.
DiscoveredAgent agent(std::string agent_id, std::string name = "Helper Bot", std::string provider_key = "openai-main",
                      std::string provider_type = "openclaw", std::string gateway_id = "gw-1") {
  return DiscoveredAgent{.gateway_id = std::move(gateway_id),
                         .agent_id = std::move(agent_id),
                         .agent_name = std::move(name),
                         .provider_key = std::move(provider_key),
                         .runtime_provider_key = "openai",
                         .provider_type = std::move(provider_type)};
}

// Entry 0 is the base itself and entry i ends in -(i+1), so 999 entries run from "helper" to
// "helper-999". An import takes the first one that is free, so the order matters.
TEST(DiscoveredSlugCandidates, BaseThenCutBasesWithNumberedSuffixes) {
  const std::vector<std::string> short_base = discovered_slug_candidates("helper");
  ASSERT_EQ(short_base.size(), 999u);
  EXPECT_EQ(short_base[0], "helper");
  EXPECT_EQ(short_base[1], "helper-2");
  EXPECT_EQ(short_base[998], "helper-999");

  // The base has the full 64 characters, so it is cut to make room for the suffix: "-2" leaves 62
  // (60 a's and "bc"), "-10" leaves 61 (the "b" is kept), and "-999" leaves just the 60 a's.
  const std::string base64 = std::string(60, 'a') + "bcde";
  const std::vector<std::string> long_base = discovered_slug_candidates(base64);
  EXPECT_EQ(long_base[0], base64);
  EXPECT_EQ(long_base[1], std::string(60, 'a') + "bc-2");
  EXPECT_EQ(long_base[8], std::string(60, 'a') + "bc-9");
  EXPECT_EQ(long_base[9], std::string(60, 'a') + "b-10");
  EXPECT_EQ(long_base[998], std::string(60, 'a') + "-999");
  for (const std::string& candidate : long_base) EXPECT_LE(candidate.size(), 64u);

  // Hyphens that end the cut are dropped before the suffix.
  const std::string hyphen_at_cut = std::string(61, 'a') + "-bc";
  // Cut to 62, this is 61 a's and a hyphen. The hyphen goes, which gives 63 characters in all and
  // no double hyphen before the 2.
  EXPECT_EQ(discovered_slug_candidates(hyphen_at_cut)[1], std::string(61, 'a') + "-2");
  const std::string hyphens_at_cut = std::string(60, 'a') + "-b-c";
  EXPECT_EQ(discovered_slug_candidates(hyphens_at_cut)[1], std::string(60, 'a') + "-b-2");
  const std::string hyphen_at_longer_cut = std::string(60, 'a') + "-bcd";
  EXPECT_EQ(discovered_slug_candidates(hyphen_at_longer_cut)[1], std::string(60, 'a') + "-b-2");
  // The longer suffix cuts at 61, right after the hyphen, where "-2" above cut after the "b".
  EXPECT_EQ(discovered_slug_candidates(hyphen_at_longer_cut)[9], std::string(60, 'a') + "-10");
}

TEST(DiscoveredAgentKeys, IdentifiersPassOthersFallBack) {
  struct Case {
    std::string given, key, type;
  };
  // The accepted length runs from 3 to 128 characters, with '.', ':', '_' and '-' allowed. " abc"
  // fails, so the value is not trimmed first, unlike an agent's name. A rejected value is replaced
  // whole, by "gateway-provider" as key and "gateway" as type.
  const std::vector<Case> cases = {
      {"openai", "openai", "openai"},
      {"a.b:c_d-e", "a.b:c_d-e", "a.b:c_d-e"},
      {"abc", "abc", "abc"},
      {"ab", "gateway-provider", "gateway"},
      {"a b", "gateway-provider", "gateway"},
      {"a/b", "gateway-provider", "gateway"},
      {" abc", "gateway-provider", "gateway"},
      {"", "gateway-provider", "gateway"},
      {std::string(128, 'k'), std::string(128, 'k'), std::string(128, 'k')},
      {std::string(129, 'k'), "gateway-provider", "gateway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(discovered_provider_key(c.given), c.key);
    EXPECT_EQ(discovered_provider_type(c.given), c.type);
  }
}

// The database tests work in one App, created anew for each test. Helpers such as import() and
// binding() record a failed call and return an empty value, so the test still reports its other
// expectations.
class DiscoveredAgentImport : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // A failed assertion or a skip in the base SetUp returns only from that function, so it is
    // checked here before the database is used.
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
  }

  Uuid import(const DiscoveredAgent& discovered) {
    auto imported = run(db().import_discovered_agent(app_, discovered));
    EXPECT_TRUE(imported.has_value()) << imported.error().debug();
    return imported ? *imported : Uuid{};
  }
  AgentBindingRow binding(const Uuid& id) {
    auto row = run(db().get_binding(id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : AgentBindingRow{};
  }
  AgentProfileRow profile_of(const Uuid& binding_id) {
    auto row = run(db().get_profile(binding(binding_id).profile_id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : AgentProfileRow{};
  }
  ProfileVersionRow active_version(const AgentProfileRow& profile) {
    EXPECT_TRUE(profile.active_version_id.has_value());
    auto row = run(db().get_profile_version(profile.id, profile.active_version_id.value_or(Uuid{})));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : ProfileVersionRow{};
  }
  std::vector<ProfileCapabilityRow> capabilities(const Uuid& version_id) {
    return run(db().list_version_capabilities(version_id)).value();
  }
  bool is_member(const Uuid& binding_id) {
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT EXISTS(SELECT 1 FROM project_bindings WHERE project_id = $1 AND binding_id = $2)");
    return value<bool>(q, app_, binding_id);
  }
  // The number of rows of every table an import writes.
  std::vector<std::int64_t> row_counts() {
    // project_bindings must stay last: the test of a second import raises the last count by one
    // for the restored membership.
    return {count("agent_profiles"),         count("agent_bindings"),
            count("agent_profile_versions"), count("agent_profile_capabilities"),
            count("agent_profile_rollouts"), count("project_bindings")};
  }
  // Profiles of the App with the slugs `base`-2 to `base`-`last`.
  void take_numbered_slugs(const std::string& base, int last) {
    // The numbers come from a recursive query on SQLite and from generate_series on PostgreSQL.
    // Both include `last`: for 998, the recursion adds 998 after 997 and then stops. `last` must
    // be at least 2, because the recursive form gives its first row without testing it.
    static constexpr sql::Statement q{
        .sqlite =
            "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < $3) "
            "INSERT INTO agent_profiles (id, project_id, slug, name) "
            "SELECT randomblob(16), $1, $2 || '-' || i, 'Taken' FROM n",
        .postgres =
            "INSERT INTO agent_profiles (id, project_id, slug, name) "
            "SELECT gen_random_uuid(), $1, $2 || '-' || i, 'Taken' FROM generate_series(2, $3::integer) AS i"};
    exec(q, app_, base, std::int64_t{last});
  }
  std::optional<DiscoveredAgentProfile> find(const std::string& agent_id, const std::string& key,
                                             const std::string& gateway_id = "gw-1") {
    auto found = run(db().find_discovered_agent_profile(app_, agent_id, key, gateway_id));
    EXPECT_TRUE(found.has_value()) << found.error().debug();
    return found ? std::move(found).value() : std::nullopt;
  }

  Uuid app_;
};

TEST_P(DiscoveredAgentImport, WritesAnActiveProfileWithItsBindingVersionAndRollout) {
  // The spaces around the name are removed before it is stored, in the binding's config as well as
  // in the profile, and the slug is made from what is left.
  const Uuid binding_id = import(agent("a1", "  Helper Bot  "));
  const AgentBindingRow bound = binding(binding_id);
  EXPECT_EQ(bound.provider, "openclaw");
  EXPECT_EQ(bound.gateway_id, "gw-1");
  EXPECT_EQ(bound.agent_id, "a1");
  // Compared as JSON values, so key order and spacing do not count. The source is the provider
  // type with "-discovery" appended, here "openclaw-discovery".
  EXPECT_TRUE(json::json_equal(bound.config, json_text(R"({"agentName":"Helper Bot","providerKey":"openai-main",
      "runtimeProviderKey":"openai","source":"openclaw-discovery"})")))
      << bound.config.dump();
  EXPECT_TRUE(is_member(binding_id));

  const AgentProfileRow profile = profile_of(binding_id);
  EXPECT_EQ(profile.project_id, app_);
  EXPECT_EQ(profile.slug, "helper-bot");
  EXPECT_EQ(profile.name, "Helper Bot");
  EXPECT_EQ(profile.description, "Discovered from openclaw");
  EXPECT_FALSE(profile.archived_at.has_value());

  const ProfileVersionRow version = active_version(profile);
  EXPECT_EQ(version.version_number, 1);
  EXPECT_EQ(version.change_summary, "Discovered from openclaw");
  EXPECT_TRUE(json::json_equal(version.persona, json_text(R"({"files":{}})")));
  EXPECT_TRUE(json::json_equal(version.runtime, Json::object()));
  EXPECT_TRUE(json::json_equal(version.presentation, Json::object()));
  EXPECT_TRUE(json::json_equal(version.source, json_text(R"({"gatewayId":"gw-1","managed":true,
      "providerKey":"openai-main","resourceId":"a1","runtimeProviderKey":"openai","type":"openclaw"})")))
      << version.source.dump();

  const std::vector<ProfileCapabilityRow> stored = capabilities(version.id);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].kind, "chat");
  EXPECT_EQ(stored[0].provider_type, "openclaw");
  EXPECT_EQ(stored[0].provider_key, "openai-main");
  EXPECT_EQ(stored[0].resource_id, "a1");
  EXPECT_TRUE(json::json_equal(
      stored[0].config,
      json_text(R"({"gatewayId":"gw-1","runtimeProviderKey":"openai","source":"openclaw-discovery"})")));
  EXPECT_TRUE(json::json_equal(stored[0].input_schema, Json::object()));
  EXPECT_TRUE(json::json_equal(stored[0].output_schema, Json::object()));

  // The hash is worked out again from the rows read back, so it matches only if storing the JSON
  // in either dialect does not change what is hashed. A change to the capability an import writes
  // has to be made in this draft too.
  std::vector<ProfileCapabilityDraft> drafts = {ProfileCapabilityDraft{.kind = "chat",
                                                                       .provider_type = "openclaw",
                                                                       .provider_key = "openai-main",
                                                                       .resource_id = "a1",
                                                                       .config = stored[0].config}};
  EXPECT_EQ(version.content_hash,
            profile_version_content_hash(version.persona, version.runtime, version.presentation, version.source, drafts)
                .value());

  const std::vector<ProfileRolloutRow> rollout = run(db().list_profile_rollouts(profile.id)).value();
  ASSERT_EQ(rollout.size(), 1u);
  EXPECT_EQ(rollout[0].profile_version_id, version.id);
  EXPECT_EQ(rollout[0].weight_bps, 10000);
}

TEST_P(DiscoveredAgentImport, NamesThatAreNotUsableGiveTheAgentId) {
  // Blank once trimmed, a control character, and 129 characters. The \x01 escape ends before
  // "name" because n is not a hexadecimal digit.
  for (const std::string& name : std::vector<std::string>{"   ", "bad\x01name", std::string(129, 'n')}) {
    SCOPED_TRACE(name);
    // The name lengths are 3, 8 and 129, so the agents are "agent-3", "agent-8" and "agent-129":
    // distinct, and already valid slugs.
    const std::string agent_id = "agent-" + std::to_string(name.size());
    const Uuid binding_id = import(agent(agent_id, name));
    EXPECT_EQ(profile_of(binding_id).name, agent_id);
    EXPECT_EQ(binding(binding_id).config["agentName"], agent_id);
    EXPECT_EQ(profile_of(binding_id).slug, agent_id);
  }
}

TEST_P(DiscoveredAgentImport, ASecondImportReusesTheBindingAndOnlyRestoresItsMembership) {
  const Uuid first = import(agent("a1"));
  const AgentProfileRow before = profile_of(first);
  // Leaves the profile and binding in place but outside the App's membership. The counts are taken
  // after this, so the single row put back is visible.
  exec(sql::Statement::both("DELETE FROM project_bindings"));
  const std::vector<std::int64_t> counts = row_counts();

  // Another name and type change nothing of the existing profile.
  const Uuid second = import(agent("a1", "Other Name", "openai-main", "custom-type"));
  // Agent id, gateway and provider key are the same, and those decide the match within the App;
  // the provider type does not take part.
  EXPECT_EQ(second, first);
  EXPECT_TRUE(is_member(first));
  std::vector<std::int64_t> expected = counts;
  expected.back() += 1;
  EXPECT_EQ(row_counts(), expected);
  const AgentProfileRow after = profile_of(first);
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.updated_at, before.updated_at);
  EXPECT_EQ(binding(first).config["agentName"], "Helper Bot");

  // The same agent under another provider key or on another gateway is another profile.
  EXPECT_NE(import(agent("a1", "Helper Bot", "other-key")), first);
  EXPECT_NE(import(agent("a1", "Helper Bot", "openai-main", "openclaw", "gw-2")), first);
  EXPECT_EQ(count("agent_profiles"), 3);
}

TEST_P(DiscoveredAgentImport, AnArchivedProfileIsNotReusedButKeepsItsSlug) {
  const Uuid first = import(agent("a1"));
  archive_profile(profile_of(first).id);
  // The lookup passes over the archived profile and makes a new one, but the archived row still
  // holds "helper-bot", so the new slug takes the first suffix.
  const Uuid second = import(agent("a1"));
  EXPECT_NE(second, first);
  EXPECT_EQ(profile_of(second).slug, "helper-bot-2");
}

TEST_P(DiscoveredAgentImport, SameDisplayNamesGetNumberedSlugs) {
  EXPECT_EQ(profile_of(import(agent("a1"))).slug, "helper-bot");
  // The agents differ only in id, so each gets its own profile, and the shared name makes their
  // slugs collide. Candidates are tried from the lowest number.
  EXPECT_EQ(profile_of(import(agent("a2"))).slug, "helper-bot-2");
  EXPECT_EQ(profile_of(import(agent("a3"))).slug, "helper-bot-3");
  // A name that makes no slug falls back to the agent id's slug.
  EXPECT_EQ(profile_of(import(agent("Agent.Four", "!!!"))).slug, "agent-four");
}

TEST_P(DiscoveredAgentImport, ATakenLongBaseIsCutBeforeItsSuffix) {
  // slugify stops at 64 characters: these names give bases of exactly 64.
  const std::string name = std::string(62, 'a') + " b";  // base: 62 a's, "-b"
  EXPECT_EQ(profile_of(import(agent("a1", name))).slug, std::string(62, 'a') + "-b");
  EXPECT_EQ(profile_of(import(agent("a2", name))).slug, std::string(62, 'a') + "-2");

  const std::string hyphen_name = std::string(61, 'z') + " bc";  // base: 61 z's, "-bc"; its 62nd character is '-'
  EXPECT_EQ(profile_of(import(agent("a3", hyphen_name))).slug, std::string(61, 'z') + "-bc");
  // The cut to 62 leaves a hyphen at the end, which is dropped: 61 z's and "-2", 63 characters.
  // The next agent gets the same cut base with 3.
  EXPECT_EQ(profile_of(import(agent("a4", hyphen_name))).slug, std::string(61, 'z') + "-2");
  EXPECT_EQ(profile_of(import(agent("a5", hyphen_name))).slug, std::string(61, 'z') + "-3");
}

TEST_P(DiscoveredAgentImport, EverySlugTakenFailsAndWritesNothing) {
  const Uuid archived = create_app_profile(app_, "helper-bot").id;
  archive_profile(archived);
  // The archived profile holds the unnumbered slug and this fills 2 to 998, so 998 of the 999
  // candidates are gone and only -999 is left.
  take_numbered_slugs("helper-bot", 998);
  const std::vector<std::int64_t> before = row_counts();
  // -999 free: taken by this import.
  EXPECT_EQ(profile_of(import(agent("a1"))).slug, "helper-bot-999");

  const std::vector<std::int64_t> full = row_counts();
  auto refused = run(db().import_discovered_agent(app_, agent("a2")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(refused.error().display(), "could not allocate a profile slug for the discovered agent");
  EXPECT_EQ(row_counts(), full);
  // Shows that the successful import changed the counts, so the equality above can tell a write
  // from none.
  EXPECT_NE(before, full);
}

TEST_P(DiscoveredAgentImport, InvalidProviderKeyAndTypeAreStoredAsFallbacksAndFoundAgain) {
  const Uuid binding_id = import(agent("a1", "Helper Bot", "ab", "a b"));
  const AgentBindingRow bound = binding(binding_id);
  EXPECT_EQ(bound.provider, "gateway");
  EXPECT_EQ(bound.config["providerKey"], "gateway-provider");
  EXPECT_EQ(bound.config["source"], "gateway-discovery");
  const AgentProfileRow profile = profile_of(binding_id);
  EXPECT_EQ(profile.description, "Discovered from gateway");
  const ProfileVersionRow version = active_version(profile);
  EXPECT_EQ(version.source["providerKey"], "gateway-provider");
  EXPECT_EQ(version.source["type"], "gateway");
  EXPECT_EQ(version.change_summary, "Discovered from gateway");
  const std::vector<ProfileCapabilityRow> stored = capabilities(version.id);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].provider_key, "gateway-provider");
  EXPECT_EQ(stored[0].provider_type, "gateway");
  EXPECT_EQ(stored[0].config["source"], "gateway-discovery");

  // The next sync of the same agent, still reporting "ab", finds it instead of making another.
  const auto found = find("a1", "ab");
  // The reported key goes through the same fallback as the stored one before they are compared;
  // "ab" itself would not match the stored "gateway-provider". It also means that two unusable
  // keys for one agent on one gateway count as the same key.
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->binding_id, binding_id);
  EXPECT_EQ(import(agent("a1", "Helper Bot", "ab", "a b")), binding_id);
  EXPECT_EQ(count("agent_profiles"), 1);
}

TEST_P(DiscoveredAgentImport, AFailingCapabilityInsertLeavesNothing) {
  // The trigger makes one of the import's inserts fail. SQLite takes the trigger body inline;
  // PostgreSQL needs a function, whose $body$ quoting keeps its semicolons from ending the
  // statement.
  if (dialect() == sql::Dialect::sqlite) {
    ASSERT_TRUE(
        run(db().pool().execute_script("CREATE TRIGGER refuse_capabilities BEFORE INSERT ON agent_profile_capabilities "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;"))
            .has_value());
  } else {
    ASSERT_TRUE(
        run(db().pool().execute_script("CREATE FUNCTION refuse_capability() RETURNS trigger LANGUAGE plpgsql AS "
                                       "$body$BEGIN RAISE EXCEPTION 'refused'; END$body$; "
                                       "CREATE TRIGGER refuse_capabilities BEFORE INSERT ON agent_profile_capabilities "
                                       "FOR EACH ROW EXECUTE FUNCTION refuse_capability();"))
            .has_value());
  }
  auto failed = run(db().import_discovered_agent(app_, agent("a1")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ApiError::Kind::Database);
  // Zero in all six tables means that the import is one transaction: whatever it had inserted
  // before the refusal is rolled back.
  EXPECT_EQ(row_counts(), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0}));
}

TEST_P(DiscoveredAgentImport, AnUnknownAppIsAReferenceError) {
  // A random id has no project row. This is reported as Invalid with a readable message, where the
  // refused capability insert above gives Database.
  auto refused = run(db().import_discovered_agent(Uuid::new_v4(), agent("a1")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(refused.error().display(), "referenced resource does not exist");
  EXPECT_EQ(count("agent_profiles"), 0);
}

// Overlapping imports of one agent: every one returns the same binding and one profile exists.
TEST_P(DiscoveredAgentImport, OverlappingImportsOfOneAgentMakeOneProfile) {
  constexpr int kImports = 6;
  // The imports capture this vector by reference, so it and the lambda must live until run() has
  // returned.
  std::vector<Result<Uuid, ApiError>> results;
  auto import_one = [&]() -> sql::Awaitable<void> {
    // A local of the coroutine, so it stays alive while the import is suspended.
    const DiscoveredAgent discovered = agent("a1");
    auto imported = co_await db().import_discovered_agent(app_, discovered);
    results.push_back(std::move(imported));
  };
  ASSERT_TRUE(run(wexo::testing::all_at_once(kImports, import_one)));
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kImports));
  for (const auto& imported : results) {
    ASSERT_TRUE(imported.has_value()) << imported.error().debug();
    // The first pass checks results.front() itself, so reading it here is valid; a failed entry
    // ends the test before this line.
    EXPECT_EQ(*imported, *results.front());
  }
  EXPECT_EQ(count("agent_profiles"), 1);
  EXPECT_EQ(count("agent_bindings"), 1);
  EXPECT_EQ(count("project_bindings"), 1);
}

TEST_P(DiscoveredAgentImport, FindPrefersAnActiveProfileAndFlagsArchivedOnes) {
  EXPECT_FALSE(find("a1", "openai-main").has_value());
  const Uuid first = import(agent("a1"));
  const Uuid first_profile = profile_of(first).id;
  archive_profile(first_profile);

  auto only_archived = find("a1", "openai-main");
  ASSERT_TRUE(only_archived.has_value());
  EXPECT_EQ(only_archived->profile_id, first_profile);
  EXPECT_TRUE(only_archived->archived);
  EXPECT_EQ(only_archived->binding_id, first);

  // Two profiles now match the same agent. The active one wins, and the archived one is returned
  // only while no active one exists.
  const Uuid second = import(agent("a1"));
  auto active = find("a1", "openai-main");
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->profile_id, profile_of(second).id);
  EXPECT_FALSE(active->archived);
  EXPECT_EQ(active->binding_id, second);

  // Gateway, agent id, provider key and App must all match.
  EXPECT_FALSE(find("a1", "openai-main", "gw-2").has_value());
  EXPECT_FALSE(find("a2", "openai-main").has_value());
  EXPECT_FALSE(find("a1", "other-key").has_value());
  auto elsewhere = run(db().find_discovered_agent_profile(add_app("app-two"), "a1", "openai-main", "gw-1"));
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(elsewhere->has_value());
}

TEST_P(DiscoveredAgentImport, ABindingsProviderColumnCountsWhenItsConfigHasNoKey) {
  // A binding made elsewhere: no providerKey in its config (or an empty one), so its provider column
  // is its key.
  const Uuid profile = create_app_profile(app_, "manual").id;
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id, config) "
      "VALUES ($1, $2, 'openai-main', 'gw-1', $3, $4)");
  const Uuid without_key = Uuid::new_v4();
  exec(q, without_key, profile, std::string("a1"), json_text(R"({"source":"manual"})"));
  const Uuid empty_key = Uuid::new_v4();
  exec(q, empty_key, profile, std::string("a2"), json_text(R"({"providerKey":""})"));
  EXPECT_EQ(find("a1", "openai-main")->binding_id, without_key);
  EXPECT_EQ(find("a2", "openai-main")->binding_id, empty_key);
  // Import uses the same rule as the search, so it takes the manual binding and the count stays at
  // the one profile made by hand.
  EXPECT_EQ(import(agent("a1")), without_key);
  EXPECT_EQ(count("agent_profiles"), 1);
}

// Covers the TEST_P bodies; the two plain TESTs at the top need no database and run once.
WEXO_INSTANTIATE_DIALECTS(DiscoveredAgentImport);

}  // namespace discovered_agent_import_test
}  // namespace wexo::server::db
