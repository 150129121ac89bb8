// POST /v1/apps/{slug}/profiles/{id}/source/sync through the built program, against the scripted
// OpenClaw stand-in on loopback, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/json/writer.hpp"
#include "server/auth/provider_secret.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"

namespace wexo::cli {
namespace profile_source_sync_test {

// The same key goes into the server's environment and into the encryption of the stored provider
// secret, so the two uses must stay equal for the server to recover the gateway token.
constexpr std::string_view kProviderSecretKey = "provider-secret-for-sync-tests";

// Fixture that runs the server program against a scripted gateway. SetUp writes the app and two
// provider connections through the database, a test creates a profile over HTTP with made(),
// scripts what the gateway will report, then calls sync() and inspects the answer, the stored
// versions and the connects that the gateway recorded.
class ProfileSourceSync : public wexo::testing::ServerProgramTest {
 protected:
  ProfileSourceSync() : ServerProgramTest("profile-sync-admin-key-0123456789", "dep_profile_sync") {}

  void prepare_home() override { home_.env().set("WEXO_PROVIDER_SECRET_KEY", std::string(kProviderSecretKey)); }

  void SetUp() override {
    ServerProgramTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    add_app("demo", "owner-1");
    // Both connections point at the same gateway URL and differ only in key and type, so a refusal
    // of "plain" can come only from its type.
    connect_provider("claw", "openclaw");
    connect_provider("plain", "openai");
  }
  // Stores the connection row directly, with the token encrypted under the key the server was
  // given. A failed assertion leaves only this helper, but GoogleTest then skips the test body
  // because SetUp recorded a fatal failure.
  void connect_provider(const std::string& key, const std::string& type) {
    server::db::NewProviderConnection connection{
        .provider_key = key,
        .source_kind = "registry",
        .source_key = type,
        .name = "Provider",
        .provider_type = type,
        .base_url = gateway_.url(),
        .encrypted_secret_json =
            server::auth::encrypt_provider_secret(R"({"token":"gateway-token"})", kProviderSecretKey).value(),
        .secret_keys = {"token"},
        .status = "configured"};
    auto stored = io_.run(db_->upsert_provider_connection("demo", std::move(connection)));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }
  // A profile of "demo" whose first version has this source; its creation answer.
  Json made(const std::string& slug, const std::string& source) {
    // Slug and source are pasted into the body unescaped, so source must be a complete JSON value.
    // The persona has both a style and a file, which lets a test see which of them a sync
    // replaces.
    const Answer answer =
        call("POST", "/v1/apps/demo/profiles",
             R"({"name":"Synced","slug":")" + slug + R"(","source":)" + source +
                 R"(,"persona":{"style":"warm","files":{"OLD.md":"old"}},"runtime":{"temperature":0.5}})");
    // ASSERT_EQ cannot be used in a function that returns a value, so a failure here is recorded
    // and the helper carries on.
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.json;
  }
  // Returns the answer unchecked because callers expect refusals as well as 201. The default body
  // leaves out the change summary.
  Answer sync(const std::string& id, const std::string& body = "{}") {
    return call("POST", "/v1/apps/demo/profiles/" + id + "/source/sync", body);
  }

  // Built from the inherited io_, which exists before this member and outlives it. It is ready
  // before SetUp asks for its URL.
  wexo::testing::ScriptedOpenClawGateway gateway_{io_.executor()};
};

TEST_P(ProfileSourceSync, StoresTheAgentAsTheNextVersion) {
  const Json created = made("synced", R"({"type":"openclaw","providerKey":"claw","resourceId":"main","note":"kept"})");
  const std::string id = created["profile"]["id"].get<std::string>();
  const Json first = created["version"]["version"];
  // SOUL.md is listed twice and TOOLS.md has no content. The persona expected below holds the
  // later SOUL.md text and no TOOLS.md entry.
  gateway_.rpc().set_files("main", {{"SOUL.md", "first", false, true},
                                    {"USER.md", "user"},
                                    {"TOOLS.md", std::nullopt, true},
                                    {"SOUL.md", "second", false, true}});
  // The tool states neither risk nor source, so the stored config must show what a sync fills in:
  // a null risk and the source "core".
  gateway_.rpc().set_tools_catalog(R"({"groups":[{"tools":[{"id":"web","label":"Web"}]}]})");

  const Answer answer = sync(id);
  ASSERT_EQ(answer.status, 201) << answer.body;
  const Json& profile = answer.json["profile"];
  const Json& version = answer.json["version"]["version"];
  // A sync stores version 2 but does not make it live, so the active id is still that of the first
  // version.
  EXPECT_EQ(profile["activeVersionId"], first["id"]);
  EXPECT_EQ(version["versionNumber"], 2);
  EXPECT_EQ(version["changeSummary"], "Synced from OpenClaw");
  // Comparing the written text checks the whole object at once. OLD.md is gone because the
  // gateway's files replace the old set, while the style beside them is carried over.
  EXPECT_EQ(json::write_json(version["persona"]), R"({"files":{"SOUL.md":"second","USER.md":"user"},"style":"warm"})");
  EXPECT_EQ(json::write_json(version["runtime"]), R"({"temperature":0.5})");
  // A copy, since the changing timestamp is erased below before the rest is compared as exact
  // text.
  Json source = version["source"];
  const std::string synced_at = source["syncedAt"].get<std::string>();
  // The fraction may be absent or have 3, 6 or 9 digits, and the offset must be written out:
  // ".250+00:00" fits, while ".25+00:00" and a trailing "Z" do not.
  EXPECT_TRUE(
      std::regex_match(synced_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << synced_at;
  source.erase("syncedAt");
  // The extra "note" key from the creation request survives the sync, and "managed" appears
  // although the request did not send it.
  EXPECT_EQ(json::write_json(source),
            R"({"managed":true,"note":"kept","providerKey":"claw","resourceId":"main","type":"openclaw"})");
  const Json& capabilities = answer.json["version"]["capabilities"];
  ASSERT_EQ(capabilities.size(), 1u);
  EXPECT_EQ(json::write_json(capabilities[0]["config"]),
            R"({"tools":[{"id":"web","label":"Web","risk":null,"source":"core"}]})");
  EXPECT_EQ(capabilities[0]["providerKey"], "claw");

  // The profile still serves its first version, with the same rollout.
  const Answer detail = call("GET", "/v1/apps/demo/profiles/" + id);
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_EQ(detail.json["profile"]["activeVersionId"], first["id"]);
  ASSERT_EQ(detail.json["rollout"].size(), 1u);
  EXPECT_EQ(detail.json["rollout"][0]["profileVersionId"], first["id"]);
  EXPECT_EQ(detail.json["versions"].size(), 2u);
  const auto connects = gateway_.rpc().connects();
  // One sync makes one connect, and reading the profile adds none. The assertion also guards the
  // index used next.
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_TRUE(connects[0].proof_valid);
  // The gateway received the plain token that connect_provider encrypted, so the server decrypted
  // the stored secret with the configured key.
  EXPECT_EQ(connects[0].params["auth"]["token"], "gateway-token");

  // Nothing changed on the gateway since the last sync, yet this one still stores a new version,
  // number 3. The blanks around the summary are trimmed.
  const Answer named = sync(id, R"({"changeSummary":"  Nightly  "})");
  ASSERT_EQ(named.status, 201) << named.body;
  EXPECT_EQ(named.json["version"]["version"]["changeSummary"], "Nightly");
  EXPECT_EQ(named.json["version"]["version"]["versionNumber"], 3);
}

// The steps share one gateway and their order matters: the connect count is read before other
// syncs run, and the agent list is changed last because "main" cannot be synced afterwards.
TEST_P(ProfileSourceSync, Refusals) {
  const std::string id =
      made("synced", R"({"type":"openclaw","providerKey":"claw","resourceId":"main"})")["profile"]["id"]
          .get<std::string>();
  struct Case {
    std::string body;
    int status;
    std::string text;  // the error message, or the plain-text rejection's start
  };
  // The long summary is plain ASCII, so its 1025 characters are also 1025 bytes and the refusal
  // does not depend on which of them is counted.
  const Case cases[] = {
      {R"({"other":1})", 422, "unknown field `other`"},
      {R"({"changeSummary":")" + std::string(1025, 's') + "\"}", 400, "invalid change summary"},
  };
  for (const Case& c : cases) {
    const Answer answer = sync(id, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_NE(answer.body.find(c.text), std::string::npos) << answer.body;
  }
  // The summary is checked after the gateway was contacted; the body's keys before.
  EXPECT_EQ(gateway_.rpc().connects().size(), 1u);

  // The explicit nullopt sends no credential, in place of the default one that the other calls
  // rely on.
  EXPECT_EQ(call("POST", "/v1/apps/demo/profiles/" + id + "/source/sync", "{}", std::nullopt).status, 401);
  // This source calls itself "openclaw" but names a connection stored as "openai", so the 400
  // shows that the connection's own type decides.
  const std::string plain =
      made("plain-sync", R"({"type":"openclaw","providerKey":"plain","resourceId":"main"})")["profile"]["id"]
          .get<std::string>();
  const Answer wrong_type = sync(plain);
  EXPECT_EQ(wrong_type.status, 400);
  EXPECT_EQ(wrong_type.json["error"]["message"], "provider plain is not an OpenClaw connection");
  // The gateway now reports only "ops", so the profile's agent "main" is no longer found and the
  // sync answers 404.
  gateway_.rpc().set_agents(R"([{"id":"ops"}])");
  EXPECT_EQ(sync(id).status, 404);
  // Still only the version made at creation: none of the refused syncs of this profile stored
  // anything, not even those refused after a connect.
  EXPECT_EQ(call("GET", "/v1/apps/demo/profiles/" + id).json["versions"].size(), 1u);
}

// Each test above runs once per dialect, and the name function supplies the suffix that tells the
// runs apart.
INSTANTIATE_TEST_SUITE_P(Dialects, ProfileSourceSync, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace profile_source_sync_test
}  // namespace wexo::cli
