// The OpenClaw source sync's reading and storing, in process against the scripted OpenClaw
// stand-in; both dialects. The route itself is tested through the program (tests/program/routes).
#include <gtest/gtest.h>

#include <algorithm>

#include "common/json/member.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/profiles/openclaw_source_sync.hpp"
#include "tests/server/api/providers/openclaw_connection_fixture.hpp"

namespace wexo::server::api {
namespace openclaw_source_sync_test {

using wexo::testing::OpenClawRpcFile;
using wexo::testing::OpenClawRpcSend;

Json parsed(std::string_view text) { return json::read_json(text).value(); }

// Sets up a gateway connection and a profile without versions. A test first calls activate() or
// activate_default() to give the profile a source to sync from, then runs sync() or failure() and
// checks the stored version, its capabilities or the requests made.
class OpenClawSourceSync : public wexo::testing::OpenClawConnectionFixture {
 protected:
  void SetUp() override {
    OpenClawConnectionFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add_connection("claw", "openclaw", gateway_.url());
    profile_ = add_profile(app_, "synced");
  }
  // The profile's first version, which becomes its active one.
  void activate(std::string source, std::vector<db::ProfileCapabilityDraft> capabilities = {}) {
    db::NewProfileVersion version;
    version.source = parsed(source);
    // OLD.md is not on the agent in these tests, so a sync that merged files instead of replacing
    // them would keep it; "name" shows what is carried over.
    version.persona = parsed(R"({"name":"Helper","files":{"OLD.md":"old"}})");
    version.capabilities = std::move(capabilities);
    auto stored = run(db().create_profile_version(profile_, version));
    // A failed ASSERT leaves this helper and not the calling test, which then goes on without an
    // active version.
    ASSERT_TRUE(stored) << stored.error().debug();
  }
  void activate_default() { activate(R"({"type":"openclaw","providerKey":"claw","resourceId":"main"})"); }
  Result<db::ProfileVersionRow, ApiError> sync(std::optional<std::string> summary = std::nullopt) {
    return run(sync_openclaw_profile_source(*state_, "app", app_, profile_, SyncProfileSource{std::move(summary)}));
  }
  // Gives "stored" when the sync succeeds. That run really adds a version, so it counts in
  // versions().
  std::string failure(std::optional<std::string> summary = std::nullopt) {
    auto synced = sync(std::move(summary));
    return synced ? std::string("stored") : std::to_string(synced.error().status()) + " " + synced.error().display();
  }
  std::vector<db::ProfileCapabilityRow> capabilities(const Uuid& version) {
    auto rows = run(db().list_version_capabilities(version)).value();
    // Rows stored together share their creation time: order them by what they are.
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.kind + a.provider_key < b.kind + b.provider_key; });
    return rows;
  }
  // Includes the version stored by activate(): after one successful sync the count is 2, and a
  // failed sync leaves it unchanged.
  std::int64_t versions() { return count("agent_profile_versions"); }
  bool fetched_any() {
    const auto methods = gateway_.rpc().methods_called();
    return std::find(methods.begin(), methods.end(), "agents.files.get") != methods.end();
  }
  Uuid profile_;
};

TEST_P(OpenClawSourceSync, StoresTheAgentsFilesAndToolsAsTheNextVersion) {
  // The source has a "managed" that is text, a padded key and an extra field, to show which parts
  // are normalised and which are kept.
  activate(R"({"type":"openclaw","managed":"yes","providerKey":" claw ","resourceId":"main","note":"kept"})",
           {{.kind = "chat", .provider_type = "openclaw", .provider_key = "old-claw", .resource_id = "main"},
            {.kind = "chat", .provider_type = "openai", .provider_key = "gpt", .resource_id = "gpt-4o"},
            {.kind = "tool", .provider_type = "mcp", .provider_key = "tools", .resource_id = "x"}});
  // SOUL.md is listed twice to show that the later text wins, and TOOLS.md is missing and so stays
  // out of the persona.
  gateway_.rpc().set_files("main", {{"SOUL.md", "first", false, true},
                                    {"USER.md", ""},
                                    {"TOOLS.md", std::nullopt, true},
                                    {"SOUL.md", "second", false, true}});
  Json tools = Json::array();
  // 150 tools here, then one with a blank id and 150 more in a second group: 301 entries, 300 of
  // them usable, which is more than the 256 that are kept.
  for (int i = 0; i < 150; ++i) tools.push_back({{"id", "a" + std::to_string(i)}});
  Json more = Json::array({{{"id", " "}}});
  for (int i = 0; i < 150; ++i) more.push_back({{"id", "b" + std::to_string(i)}, {"risk", "low"}});
  gateway_.rpc().set_tools_catalog(
      json::write_json(Json{{"groups", Json::array({{{"tools", tools}}, {{"tools", more}}})}}));

  auto synced = sync();
  ASSERT_TRUE(synced) << synced.error().debug();
  EXPECT_EQ(synced->version_number, 2);
  EXPECT_EQ(synced->change_summary, "Synced from OpenClaw");
  // The files are replaced as a set, so OLD.md is gone, while the persona's name stays. USER.md is
  // kept although it is empty.
  EXPECT_EQ(json::write_json(synced->persona), R"({"files":{"SOUL.md":"second","USER.md":""},"name":"Helper"})");
  Json source = synced->source;
  const std::string synced_at = source["syncedAt"].get<std::string>();
  // The time differs from run to run, so it is taken out before the rest is compared as exact text
  // and its form is checked separately.
  source.erase("syncedAt");
  EXPECT_EQ(json::write_json(source),
            R"({"managed":true,"note":"kept","providerKey":"claw","resourceId":"main","type":"openclaw"})");
  EXPECT_TRUE(synced_at.ends_with("+00:00")) << synced_at;
  // There is a single get for two different files with content: SOUL.md's text came with the list,
  // so just USER.md had to be fetched.
  EXPECT_EQ(gateway_.rpc().methods_called(), (std::vector<std::string>{"connect", "agents.list", "agents.files.list",
                                                                       "agents.files.get", "tools.catalog"}));

  const auto rows = capabilities(synced->id);
  // Sorted by kind and key, the rows are chat/claw, chat/gpt and tool/claw. The tool row for "mcp"
  // is gone, replaced by one built from the catalog.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].provider_key, "claw");  // the OpenClaw chat capability, moved to the resolved key
  EXPECT_EQ(rows[1].provider_key, "gpt");
  EXPECT_EQ(rows[2].kind, "tool");
  EXPECT_EQ(rows[2].provider_type, "openclaw");
  EXPECT_EQ(rows[2].resource_id, "main");
  const Json& kept = rows[2].config["tools"];
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_EQ(kept[0]["id"], "a0");
  // The blank id is dropped before counting, so b0 follows a149 at index 150. The label is filled
  // from the id and the source defaults to "core", while the given risk is kept.
  EXPECT_EQ(json::write_json(kept[150]), R"({"id":"b0","label":"b0","risk":"low","source":"core"})");
  // 150 tools from the first group leave room for 106 of the second, b0 to b105.
  EXPECT_EQ(kept[255]["id"], "b105");
  // The profile still serves its first version.
  EXPECT_NE(run(db().get_profile(profile_))->active_version_id, synced->id);
}

TEST_P(OpenClawSourceSync, WithoutAToolsCatalogTheToolsAreGone) {
  activate(R"({"type":"openclaw","providerKey":"claw","resourceId":"main"})",
           {{.kind = "tool", .provider_type = "openclaw", .provider_key = "claw", .resource_id = "main"}});
  // The gateway no longer offers tools.catalog, so the sync succeeds without asking for it, and
  // the tool capability of the active version is not carried over.
  gateway_.rpc().set_methods({"agents.list", "agents.files.list", "agents.files.get"});
  auto synced = sync();
  ASSERT_TRUE(synced) << synced.error().debug();
  EXPECT_TRUE(capabilities(synced->id).empty());

  // A gateway that advertises the catalog and fails it is a failure, whatever its error says.
  gateway_.rpc().set_methods(wexo::testing::ScriptedOpenClawRpc::all_methods());
  gateway_.rpc().script("tools.catalog", {OpenClawRpcSend::text(
                                             wexo::testing::rpc_error("plugin does not advertise required method x"))});
  EXPECT_EQ(failure(), "502 OpenClaw tools.catalog failed: plugin does not advertise required method x");
  // One version from activate() and one from the first sync; the failed sync stored nothing.
  EXPECT_EQ(versions(), 2);
}

TEST_P(OpenClawSourceSync, FileLimits) {
  activate_default();
  std::vector<OpenClawRpcFile> files;
  for (int i = 0; i < 32; ++i) {
    // Every other file is missing. They still count towards the limit: 32 entries pass although
    // just 16 have content.
    files.push_back(
        {"F" + std::to_string(i) + ".md", i % 2 == 0 ? std::nullopt : std::optional<std::string>("c"), i % 2 == 0});
  }
  gateway_.rpc().set_files("main", files);
  EXPECT_EQ(failure(), "stored");
  // The 33rd file is missing too and has no content to store, yet it takes the list over the
  // limit.
  files.push_back({"LAST.md", std::nullopt, true});
  gateway_.rpc().set_files("main", files);
  const std::size_t gets_before = gateway_.rpc().methods_called().size();
  EXPECT_EQ(failure(), "502 OpenClaw returned too many editable agent files");
  const auto methods = gateway_.rpc().methods_called();
  EXPECT_EQ(methods.back(), "agents.files.list");
  // The three added requests are connect, agents.list and agents.files.list, so the limit is
  // applied before any file is fetched.
  EXPECT_EQ(methods.size(), gets_before + 3);

  // Names and contents: 5 + 262,139 + 5 + 262,139 = 524,288 bytes.
  const std::string half(262'139, 'x');
  gateway_.rpc().set_files("main", {{"A.md1", half}, {"B.md1", half}});
  EXPECT_EQ(failure(), "stored");
  // One byte more than the total that was just accepted.
  gateway_.rpc().set_files("main", {{"A.md1", half}, {"B.md1", half + "y"}});
  EXPECT_EQ(failure(), "502 OpenClaw agent persona files are too large");
  // A repeated name counts twice.
  gateway_.rpc().set_files("main", {{"A.md1", half}, {"A.md1", half + "y"}});
  EXPECT_EQ(failure(), "502 OpenClaw agent persona files are too large");
  // The version from activate_default() and the two syncs that were stored, at 32 files and at
  // exactly 524,288 bytes.
  EXPECT_EQ(versions(), 3);
}

TEST_P(OpenClawSourceSync, AgentAndFileFailures) {
  activate_default();
  // Ids are matched exactly: neither another case nor a trailing blank makes an entry stand for
  // "main".
  gateway_.rpc().set_agents(R"([{"id":"Main"},{"id":"main "}])");
  EXPECT_EQ(failure(), "404 resource not found");
  gateway_.rpc().set_agents(R"([{"id":"main"}])");
  // The file is listed as present but without content, and the scripted get does not supply it
  // either. That is an error and not an empty file, so a sync cannot store a blank in place of a
  // text it did not receive.
  gateway_.rpc().set_files("main", {{"SOUL.md", std::nullopt}});
  gateway_.rpc().script(
      "agents.files.get",
      {OpenClawRpcSend::text(wexo::testing::rpc_ok(R"({"file":{"name":"SOUL.md","missing":false}})"))});
  EXPECT_EQ(failure(), "502 OpenClaw did not return content for SOUL.md");
  gateway_.rpc().script("agents.list", {OpenClawRpcSend::text(wexo::testing::rpc_ok(R"({"agents":[{"name":"x"}]})"))});
  // Checks just the start of the message; what follows the colon is the parser's detail and is
  // left open.
  EXPECT_EQ(failure().rfind("502 OpenClaw returned an invalid agent list: ", 0), 0u);
  EXPECT_EQ(versions(), 1);
}

TEST_P(OpenClawSourceSync, RequestFailures) {
  // Comes first because the profile has no version yet; activate_default() supplies one for the
  // rest of the test.
  EXPECT_EQ(failure(), "409 profile does not have an active version to sync");
  activate_default();
  EXPECT_EQ(failure(std::string(1025, 's')), "400 invalid change summary");
  // The single connection belongs to the summary failure; the run without an active version ended
  // before it connected.
  EXPECT_EQ(gateway_.rpc().connects().size(), 1u);  // reported after the gateway was contacted
  EXPECT_EQ(versions(), 1);
  auto blank = sync(std::string("  "));
  ASSERT_TRUE(blank);
  // A summary that is blank after trimming gets the default text, the same as no summary.
  EXPECT_EQ(blank->change_summary, "Synced from OpenClaw");
  auto given = sync(std::string(" Nightly "));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->change_summary, "Nightly");
  // Versions 2 and 3 come from the two syncs. Both started from version 1, which stays the active
  // one.
  EXPECT_EQ(given->version_number, 3);

  add_connection("plain", "openai", gateway_.url());
  const Uuid other = add_profile(app_, "other-profile");
  db::NewProfileVersion version;
  // The source is well formed and the key exists, so the refusal comes from the connection's type,
  // "openai".
  version.source = parsed(R"({"type":"openclaw","providerKey":"plain","resourceId":"main"})");
  ASSERT_TRUE(run(db().create_profile_version(other, version)));
  auto refused = run(sync_openclaw_profile_source(*state_, "app", app_, other, SyncProfileSource{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "provider plain is not an OpenClaw connection");
  EXPECT_EQ(refused.error().status(), 400u);
  // The profile exists but is asked for under another app's id, and is then reported as not found.
  EXPECT_EQ(
      run(sync_openclaw_profile_source(*state_, "app", Uuid::new_v4(), profile_, SyncProfileSource{})).error().kind(),
      ApiError::Kind::NotFound);
}

WEXO_INSTANTIATE_DIALECTS(OpenClawSourceSync);

}  // namespace openclaw_source_sync_test
}  // namespace wexo::server::api
