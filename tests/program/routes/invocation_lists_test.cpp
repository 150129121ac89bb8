// GET /{project_slug}/v1/models, GET /v1/models and GET /{project_slug}/v1/agents through the built
// program, on SQLite and on PostgreSQL. Apps, profiles and endpoints are seeded through the Database
// methods; keys through their route.
#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/deployment_rows.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/server/api/invocation/chat_setup.hpp"

namespace wexo::cli {
namespace invocation_lists_test {

// Seeds Apps, profiles and endpoints, then compares the list routes' answers with exact JSON text
// or error codes. The fixture makes two Apps in SetUp, so a key of one can be tried against the
// other. The helpers throw or assert when seeding fails, so a wrong list is not mistaken for bad
// setup. Each permission constant is a fragment, not a document: it starts with a comma and lacks
// the outer closing brace, because add_key splices it in behind projectId and closes the object.
constexpr std::string_view kPermissionsNoChat =
    R"(,"permissions":{"chatCompletions":"none","embeddings":"access","speech":"access","transcriptions":"access",)"
    R"("realtime":"access","runtime":"none","agents":"read","project":"none"})";
// Everything but agents stays open here, so a refusal on the agent list can only come from the
// agents permission.
constexpr std::string_view kPermissionsNoAgents =
    R"(,"permissions":{"chatCompletions":"access","embeddings":"access","speech":"access","transcriptions":"access",)"
    R"("realtime":"access","runtime":"access","agents":"none","project":"write"})";
// The reverse case: agents is the one thing granted, so a key with this fragment shows that
// reading agents is enough for the agent list.
constexpr std::string_view kPermissionsReadAgents =
    R"(,"permissions":{"chatCompletions":"none","embeddings":"none","speech":"none","transcriptions":"none",)"
    R"("realtime":"none","runtime":"none","agents":"read","project":"none"})";

class InvocationLists : public wexo::testing::ServerProgramTest {
 protected:
  InvocationLists() : ServerProgramTest("invocation-lists-admin-key-0123456789", "dep_invocation_lists") {}

  void prepare_home() override {
    home_.env().set("WEXO_API_KEY_PEPPER", "invocation-lists-pepper-0123456789");
    home_.env().set("WEXO_PROVIDER_SECRET_KEY", "invocation-lists-provider-secret-0123");
  }
  void SetUp() override {
    ServerProgramTest::SetUp();
    // A fatal failure or a skip in the base SetUp returns only from that function. Without this
    // check add_app would run against a program that never came up.
    if (HasFatalFailure() || IsSkipped()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
  }

  // `extra` is raw JSON text placed after projectId, so it must be empty or start with a comma.
  // Empty gives {"projectId":"<id>"}. The request names no caller, which makes it the admin's. The
  // result already carries the "Bearer " prefix and goes straight into call as the caller.
  std::string add_key(const Uuid& app, std::string_view extra = "") {
    const Answer made =
        call("POST", "/v1/api-keys", R"({"projectId":")" + app.to_string() + "\"" + std::string(extra) + "}");
    // Throws because gtest's fatal assertions need a function returning void, and this one returns
    // the key.
    if (made.status != 201) throw std::runtime_error("api key: " + made.body);
    return "Bearer " + made.json["apiKey"]["key"].get<std::string>();
  }
  // The defaults give a plain chat profile. A profile run by a gateway needs another provider type
  // and a config naming that gateway.
  server::db::ProfileVersionRow add_profile(const Uuid& app, std::string slug, std::string kind = "chat",
                                            std::string provider_type = "openai-compatible",
                                            Json config = Json::object()) {
    wexo::testing::ChatProfileSpec spec;
    spec.slug = std::move(slug);
    // Reads spec.slug, not the parameter, which was moved from on the line above. Slug "alpha"
    // gives the name "Profile alpha".
    spec.name = "Profile " + spec.slug;
    spec.kind = std::move(kind);
    spec.provider_type = std::move(provider_type);
    spec.config = std::move(config);
    return wexo::testing::add_chat_profile(io_, *db_, app, spec);
  }
  // The App's primary deployment with remote invocation on or off, holding `gateway_id`.
  void place_gateway(const std::string& gateway_id, bool remote_invocation) {
    auto updated = io_.run(
        db_->update_deployment_settings(demo_.id, "development", std::nullopt, std::nullopt, remote_invocation));
    // A failed ASSERT leaves this helper only. The calling test goes on, and its list comparisons
    // then run without the placement.
    ASSERT_TRUE(updated.has_value()) << updated.error().debug();
    auto assigned = io_.run(db_->assign_deployment_gateway(demo_.id, updated->id, gateway_id));
    ASSERT_TRUE(assigned.has_value()) << assigned.error().debug();
  }
  // Builds the chain a listed endpoint needs: a binding on the profile, then an endpoint on that
  // binding, then a chosen creation time. The returned row comes from the insert, so it does not
  // reflect `created_at`.
  server::db::AgentEndpointRow add_endpoint(const server::db::ProfileVersionRow& version, std::string slug,
                                            bool enabled, Timestamp created_at) {
    server::db::NewBinding binding{.id = Uuid::new_v4(),
                                   .profile_id = version.profile_id,
                                   .provider = "openclaw",
                                   .gateway_id = "gw-lists",
                                   .agent_id = "agent-" + slug};
    auto bound = io_.run(db_->create_binding(std::move(binding)));
    if (!bound) throw std::runtime_error("create_binding: " + bound.error().debug());
    server::db::NewEndpoint endpoint{.id = Uuid::new_v4(),
                                     .slug = slug,
                                     .name = "Endpoint " + slug,
                                     .profile_id = version.profile_id,
                                     .binding_id = bound->id,
                                     .enabled = enabled};
    auto created = io_.run(db_->create_endpoint(std::move(endpoint)));
    if (!created) throw std::runtime_error("create_endpoint: " + created.error().debug());
    // The creation time is not part of NewEndpoint, so it is overwritten in the table. The
    // arguments follow the placeholder numbers, not their place in the text: $1 is the id, $2 the
    // time.
    auto dated = io_.run(db_->pool().execute(
        sql::Statement::both("UPDATE agent_endpoints SET created_at = $2 WHERE id = $1"), created->id, created_at));
    if (!dated) throw std::runtime_error("date endpoint: " + dated.error().debug());
    return std::move(created).value();
  }
  // Writes the parsed answer out again. If that equals the raw body, the Server had already sent
  // the keys in the writer's order.
  static std::string text(const Answer& answer) { return json::write_json(answer.json); }

  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
};

// Three profiles cover the rule: a chat one that is always listed, an embedding one that never is,
// and a chat one that depends on its gateway's placement.
TEST_P(InvocationLists, TheProjectModelListShowsTheProfilesThatServeChatNow) {
  add_profile(demo_.id, "alpha");
  add_profile(demo_.id, "vectors", "embedding");
  Json gateway_config = Json::object();
  // Must equal the id given to place_gateway below, since that match is what brings the profile
  // into the list.
  gateway_config["gatewayId"] = "gw-remote";
  add_profile(demo_.id, "remote", "chat", "wexo-runtime", gateway_config);
  const std::string key = add_key(demo_.id);

  const std::string alone = R"({"data":[{"id":"alpha","object":"model","owned_by":"wexo"}],"object":"list"})";
  // Both callers get the same list, because the App comes from the slug in the path.
  for (const std::string& caller : {admin(), key}) {
    const Answer listed = call("GET", "/demo/v1/models", std::nullopt, caller);
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.body, alone);
  }
  // This path names no App, so the key's own App decides what is listed.
  EXPECT_EQ(call("GET", "/v1/models", std::nullopt, key).body, alone);

  // The gateway's profile appears while a deployment allowing remote invocation holds its gateway.
  place_gateway("gw-remote", true);
  const std::string both = R"({"data":[{"id":"alpha","object":"model","owned_by":"wexo"},)"
                           R"({"id":"remote","object":"model","owned_by":"wexo"}],"object":"list"})";
  EXPECT_EQ(call("GET", "/demo/v1/models", std::nullopt, key).body, both);
  EXPECT_EQ(call("GET", "/v1/models", std::nullopt, key).body, both);
  // The same gateway is assigned again and only the remote invocation flag changes, so the flag
  // alone takes the profile off the list.
  place_gateway("gw-remote", false);
  EXPECT_EQ(call("GET", "/demo/v1/models", std::nullopt, key).body, alone);
}

// The checks run in a fixed order: credential, App, the key's right to that App, then the chat
// permission. A caller failing several gets the earliest answer.
TEST_P(InvocationLists, TheModelListsRefuseCallersInOrder) {
  add_profile(demo_.id, "alpha");
  // This key keeps embeddings and agents open, which shows that neither of them opens the model
  // lists.
  const std::string no_chat = add_key(demo_.id, kPermissionsNoChat);
  const std::string other_key = add_key(other_.id);
  struct Case {
    std::string path;
    // std::nullopt sends no credential at all, unlike leaving the argument out of call, which
    // sends the admin's.
    std::optional<std::string> caller;
    int status;
    std::string code;
  };
  // The /nowhere pair shows the order: without a credential it answers 401 and gives nothing away
  // about the slug, and only a valid key learns that it is 404.
  const std::vector<Case> cases = {
      {"/demo/v1/models", std::nullopt, 401, "UNAUTHORIZED"},
      {"/nowhere/v1/models", std::nullopt, 401, "UNAUTHORIZED"},
      {"/v1/models", std::nullopt, 401, "UNAUTHORIZED"},
      {"/nowhere/v1/models", other_key, 404, "NOT_FOUND"},
      {"/demo/v1/models", other_key, 403, "agent_access_denied"},
      {"/demo/v1/models", no_chat, 403, "endpoint_access_denied"},
      {"/v1/models", no_chat, 403, "endpoint_access_denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.code);
    const Answer answer = call("GET", c.path, std::nullopt, c.caller);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_EQ(answer.code(), c.code);
  }
  // A scoped key lists only its own App's profiles.
  EXPECT_EQ(call("GET", "/v1/models", std::nullopt, other_key).body, R"({"data":[],"object":"list"})");
}

// For the admin the path without a slug names no App, so it lists endpoints across Apps, by
// endpoint slug and with a creation time, not profiles.
TEST_P(InvocationLists, TheAdminModelListShowsEveryEnabledEndpointOldestFirstInWholeSeconds) {
  const auto alpha = add_profile(demo_.id, "alpha");
  const auto beta = add_profile(other_.id, "beta");
  using std::chrono::milliseconds;
  // Inserted newest first, so insertion order would give the wrong list. The 900 ms tell cutting
  // from rounding: 1700000000900 ms must come out as 1700000000, where rounding would give
  // 1700000001.
  add_endpoint(beta, "newer", true, Timestamp(milliseconds(1'700'000'100'900)));
  add_endpoint(alpha, "older", true, Timestamp(milliseconds(1'700'000'000'900)));
  // The oldest of the three, so it would head the list if disabled endpoints were let in.
  add_endpoint(alpha, "switched-off", false, Timestamp(milliseconds(1'600'000'000'000)));
  const Answer listed = call("GET", "/v1/models");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.body, R"({"data":[{"created":1700000000,"id":"older","object":"model","owned_by":"wexo"},)"
                         R"({"created":1700000100,"id":"newer","object":"model","owned_by":"wexo"}],"object":"list"})");
}

TEST_P(InvocationLists, TheAgentListShowsEachActiveProfileSortedBySlug) {
  // Created first, listed last.
  wexo::testing::ChatProfileSpec zulu;
  zulu.slug = "zulu";
  zulu.name = "Zulu";
  zulu.description = "Answers last";
  // Comes back below as it was stored: the array keeps the order 2, 1, since only object keys are
  // sorted.
  zulu.presentation = json::read_json(R"({"color":"blue","order":[2,1]})").value();
  const auto zulu_version = wexo::testing::add_chat_profile(io_, *db_, demo_.id, zulu);
  // Two chat capabilities and one embedding: each kind once.
  auto mixed_profile = io_.run(db_->create_profile(Uuid::new_v4(), demo_.id, "mixed", "Mixed", std::nullopt));
  ASSERT_TRUE(mixed_profile) << mixed_profile.error().debug();
  server::db::NewProfileVersion mixed;
  for (const std::string kind : {"chat", "embedding", "chat"}) {
    mixed.capabilities.push_back(server::db::ProfileCapabilityDraft{
        .kind = kind, .provider_type = "openai-compatible", .provider_key = "mock", .resource_id = "m"});
  }
  // No further call activates this version, yet the profile is listed below with version 1, so a
  // first version is active once created.
  ASSERT_TRUE(io_.run(db_->create_profile_version(mixed_profile->id, mixed)));
  // Without an active version, and archived: not listed.
  ASSERT_TRUE(io_.run(db_->create_profile(Uuid::new_v4(), demo_.id, "draft", "Draft", std::nullopt)));
  // It gets an active version like the others, so archiving is the only thing that keeps it off
  // the list.
  const auto archived = add_profile(demo_.id, "archived");
  ASSERT_TRUE(io_.run(db_->archive_profile(archived.profile_id)));

  const std::string reader = add_key(demo_.id, kPermissionsReadAgents);
  const Answer listed = call("GET", "/demo/v1/agents", std::nullopt, reader);
  ASSERT_EQ(listed.status, 200) << listed.body;
  // Fatal, because the lines below index entries 0 and 1.
  ASSERT_EQ(listed.json["data"].size(), 2u) << listed.body;
  const Json& first = listed.json["data"][0];
  EXPECT_EQ(first["slug"], "mixed");
  EXPECT_EQ(first["description"], nullptr);
  EXPECT_EQ(first["version"], 1);
  EXPECT_EQ(first["id"], mixed_profile->id.to_string());
  std::vector<std::string> kinds;
  for (const Json& kind : first["capabilities"]) kinds.push_back(kind.get<std::string>());
  // Sorted first, so the test fixes which kinds appear and that none repeats, but not their order
  // in the answer.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"chat", "embedding"}));
  EXPECT_EQ(text(listed), listed.body);  // keys in byte order
  EXPECT_EQ(json::write_json(listed.json["data"][1]),
            R"({"capabilities":["chat"],"description":"Answers last","id":")" + zulu_version.profile_id.to_string() +
                R"(","name":"Zulu","presentation":{"color":"blue","order":[2,1]},"slug":"zulu","version":1})");
  EXPECT_EQ(listed.json["object"], "list");

  // The admin key sees the same; a selected scope only its profiles.
  EXPECT_EQ(call("GET", "/demo/v1/agents").body, listed.body);
  // Two fragments in a row, each with its leading comma, make
  // {"projectId":…,"agentScope":{…},"permissions":{…}}. The scope names only zulu, so mixed must
  // drop out although the permission is the same as the reader's.
  const std::string selected =
      add_key(demo_.id, R"(,"agentScope":{"mode":"selected","profileIds":[")" + zulu_version.profile_id.to_string() +
                            R"("]})" + std::string(kPermissionsReadAgents));
  const Answer scoped = call("GET", "/demo/v1/agents", std::nullopt, selected);
  ASSERT_EQ(scoped.status, 200) << scoped.body;
  ASSERT_EQ(scoped.json["data"].size(), 1u);
  EXPECT_EQ(scoped.json["data"][0]["slug"], "zulu");
  // An App without profiles.
  EXPECT_EQ(call("GET", "/other/v1/agents").body, R"({"data":[],"object":"list"})");
}

// The same order of checks as on the model lists, with one more case: an unknown key is refused
// with 403, while a missing one gets 401.
TEST_P(InvocationLists, TheAgentListRefusesCallersInOrder) {
  const std::string no_agents = add_key(demo_.id, kPermissionsNoAgents);
  // It may read agents, so its refusal on /demo is about the App and not about the permission.
  const std::string other_key = add_key(other_.id, kPermissionsReadAgents);
  struct Case {
    std::string path;
    std::optional<std::string> caller;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"/nowhere/v1/agents", std::nullopt, 401, "UNAUTHORIZED"},
      {"/demo/v1/agents", "Bearer wexo_pk_unknown", 403, "FORBIDDEN"},
      {"/nowhere/v1/agents", other_key, 404, "NOT_FOUND"},
      {"/demo/v1/agents", other_key, 403, "agent_access_denied"},
      {"/demo/v1/agents", no_agents, 403, "endpoint_access_denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.code);
    const Answer answer = call("GET", c.path, std::nullopt, c.caller);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_EQ(answer.code(), c.code);
  }
}

// Each test runs once per dialect, so SQL passed to Statement::both must be valid in SQLite and
// PostgreSQL alike.
INSTANTIATE_TEST_SUITE_P(Dialects, InvocationLists, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace invocation_lists_test
}  // namespace wexo::cli
