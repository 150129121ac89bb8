// The agent candidates and the discovered-agent import of the built program, on SQLite and on
// PostgreSQL, over gateway sessions written to the database: what is listed, what is left out, and
// what an import creates, reconnects, restores or refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "common/time/timestamp.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/project_bindings.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/db/query.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::cli {
namespace agent_candidate_routes_test {

using server::auth::DeploymentOperation;
using server::db::scoped_provider_key;
using wexo::testing::json_text;

// Two Apps with different owners let the tests tell a missing right from a missing ownership.
// Sessions, gateway placements and provider connections go straight into the database, while
// profiles, bindings and imports go through the program's routes.
class AgentCandidateRoutes : public wexo::testing::ServerProgramTest {
 protected:
  AgentCandidateRoutes() : ServerProgramTest("agent-candidates-admin-key-0123456789", "dep_agent_candidates") {}

  void SetUp() override {
    ServerProgramTest::SetUp();
    // A skip or fatal failure inside the base SetUp ends that function only, so it must be checked
    // here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
    other_ = add_app("other", "owner-2");
  }

  // Places the gateway on the App's first deployment.
  void serve(const server::db::ProjectRecord& app, const std::string& gateway) {
    // The App must already have a deployment, or the assertion below fails. A second call for the
    // same App adds a gateway rather than replacing the first: the first test places gw-1 and gw-2
    // on demo and expects agents from both.
    auto deployments = io_.run(db_->list_deployments(app.id));
    ASSERT_TRUE(deployments.has_value() && !deployments->empty());
    ASSERT_TRUE(io_.run(db_->assign_deployment_gateway(app.id, deployments->front().id, gateway)).has_value());
  }
  // A recorded session of the gateway that advertises `agents`, connected `age_ms` ago (older first
  // in the lists).
  void add_session(const std::string& gateway, const std::string& agents, std::int64_t connected_ms,
                   const std::string& status = "connected") {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at) VALUES ($1, $2, $3, $4, $5, '{}', $6, $6)");
    // `connected_ms` is an offset from a fixed base, so 2000 is stored as 1'700'000'002'000 and a
    // larger value means a newer session. The same time goes into connected_at and last_seen_at
    // through $6.
    auto added = io_.run(server::db::execute(db_->pool(), q, Uuid::new_v4(), gateway, Uuid::new_v4(), status,
                                             json_text(agents), from_unix_ms(1'700'000'000'000 + connected_ms)));
    ASSERT_TRUE(added.has_value()) << added.error().debug();
  }
  // The tests vary just the App and the provider key. The rest is a fixed "openclaw" connection
  // whose stored secret is an empty JSON object, as no provider is called through it here.
  void connect_provider(const std::string& app_slug, const std::string& key) {
    server::db::NewProviderConnection connection{.provider_key = key,
                                                 .source_kind = "registry",
                                                 .source_key = "openclaw",
                                                 .name = "Provider",
                                                 .provider_type = "openclaw",
                                                 .base_url = "",
                                                 .encrypted_secret_json = "{}",
                                                 .status = "configured"};
    auto stored = io_.run(db_->upsert_provider_connection(app_slug, std::move(connection)));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }
  // Expects a 200, so tests of refused reads use `call` directly instead.
  Json candidates(const std::string& app = "demo", std::optional<std::string> authorization = kAsAdmin) {
    const Answer answer = call("GET", "/v1/apps/" + app + "/agent-candidates", std::nullopt, std::move(authorization));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json["candidates"];
  }
  // "gatewayId/id/providerKey/status" of each candidate, in order.
  std::vector<std::string> summary(const Json& list) {
    // Comparing these strings as a vector checks content, number and order at once. The four
    // fields must be strings: a candidate without a gateway has "" there, which gives a row such
    // as "/bare-known/known/removed".
    std::vector<std::string> out;
    for (const Json& c : list) {
      out.push_back(c["gatewayId"].get<std::string>() + "/" + c["id"].get<std::string>() + "/" +
                    c["providerKey"].get<std::string>() + "/" + c["status"].get<std::string>());
    }
    return out;
  }
  // The values are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
  // Spaces pass through as they are, which the tests use to check trimming.
  Answer import(const std::string& gateway, const std::string& agent, const std::string& key,
                std::optional<std::string> authorization = kAsAdmin, const std::string& app = "demo") {
    return call("POST", "/v1/apps/" + app + "/agents/import",
                R"({"gatewayId":")" + gateway + R"(","agentId":")" + agent + R"(","providerKey":")" + key + "\"}",
                std::move(authorization));
  }
  // Read through the list route, so a test can show that a refused or repeated import added no
  // profile.
  std::size_t profile_count(const std::string& path = "/v1/profiles") {
    return call("GET", path).json["profiles"].size();
  }
  // Looks in the database for the App's own link to the binding, which is what archiving removes
  // and restoring brings back. `binding` must be the text of a UUID, since the parsed value is
  // used directly.
  bool member(const server::db::ProjectRecord& app, const std::string& binding) {
    auto ids = io_.run(server::db::list_project_binding_ids(db_->pool(), app.id));
    EXPECT_TRUE(ids.has_value());
    return ids && std::find(ids->begin(), ids->end(), *Uuid::parse(binding)) != ids->end();
  }
  // `metadata` is raw JSON, and an empty `name` leaves the field out altogether: agent("helper",
  // "{}") gives {"id":"helper","metadata":{}}.
  static std::string agent(const std::string& id, const std::string& metadata, const std::string& name = "") {
    return R"({"id":")" + id + R"(",)" + (name.empty() ? "" : R"("name":")" + name + R"(",)") + R"("metadata":)" +
           metadata + "}";
  }

  // Direct database calls address an App by the id in these records, whereas the routes take its
  // slug.
  server::db::ProjectRecord demo_;
  server::db::ProjectRecord other_;
};

TEST_P(AgentCandidateRoutes, AdvertisedAgentsOfTheAppsGatewaysAndWhatIsLeftOut) {
  serve(demo_, "gw-1");
  serve(demo_, "gw-2");
  serve(other_, "gw-other");
  // Two of these four should be listed. "keyless" names no provider key and "numeric-key" has a
  // number for one, so no scoped key can be expected for either.
  add_session("gw-1",
              "[" + agent("helper", R"({"providerKey":"oc"})", "  Helper  ") + "," +
                  agent("typed", R"({"providerKey":"oc","providerType":"custom-type"})") + "," +
                  agent("keyless", R"({"providerType":"openclaw"})") + "," +
                  agent("numeric-key", R"({"providerKey":7})") + "]",
              2000);
  // An older session of the same gateway advertises "helper" again: listed once.
  add_session("gw-1", "[" + agent("helper", R"({"providerKey":"oc"})", "Old name") + "]", 1000, "disconnected");
  // The same agent id on another gateway is a candidate of its own, because the scoped provider
  // key is derived from the gateway as well as the agent's key.
  add_session("gw-2", "[" + agent("helper", R"({"providerKey":"oc"})") + "]", 1500);
  // The newest session of all belongs to the other App's gateway, so it would come first in demo's
  // list if the gateways were not kept apart.
  add_session("gw-other", "[" + agent("elsewhere", R"({"providerKey":"oc"})") + "]", 3000);

  // The expected keys come from the server's own function, so the test does not depend on how a
  // scoped key is spelled.
  const std::string key1 = scoped_provider_key("gw-1", "oc");
  const std::string key2 = scoped_provider_key("gw-2", "oc");
  const Json listed = candidates();
  // Order counts here: the gw-1 session at 2000 precedes the gw-2 session at 1500, and within gw-1
  // "helper" precedes "typed" as advertised.
  EXPECT_EQ(summary(listed),
            (std::vector<std::string>{"gw-1/helper/" + key1 + "/connected", "gw-1/typed/" + key1 + "/connected",
                                      "gw-2/helper/" + key2 + "/connected"}));
  const Json& helper = listed[0];
  EXPECT_TRUE(helper["profileId"].is_null());
  // The name comes trimmed from the newer session, not from the older one's "Old name".
  EXPECT_EQ(helper["name"], "Helper");
  EXPECT_EQ(helper["providerType"], "openclaw");
  // The scoped key takes the place of the agent's providerKey, and the agent's own "oc" moves to
  // runtimeProviderKey. With no providerType in the metadata the type is "openclaw"; "typed" below
  // keeps the one it names.
  EXPECT_EQ(json::write_json(helper["metadata"]), R"({"providerKey":")" + key1 + R"(","runtimeProviderKey":"oc"})");
  EXPECT_EQ(listed[1]["providerType"], "custom-type");
  EXPECT_EQ(summary(candidates("other")),
            std::vector<std::string>{"gw-other/elsewhere/" + scoped_provider_key("gw-other", "oc") + "/connected"});

  // A profile that serves the agent on gw-1 (by its capability's resource id, or by its source's
  // resourceId) takes it off the list there; on gw-2 the key differs and it stays.
  connect_provider("demo", key1);
  const Answer serving =
      call("POST", "/v1/apps/demo/profiles",
           R"({"name":"Helper","capabilities":[{"kind":"chat","providerType":"openclaw","providerKey":")" + key1 +
               R"(","resourceId":"helper"}]})");
  ASSERT_EQ(serving.status, 201) << serving.body;
  // This capability has no resourceId, so the source is the one thing that ties the profile to
  // "typed".
  const Answer sourced = call(
      "POST", "/v1/apps/demo/profiles",
      R"({"name":"Typed","source":{"resourceId":"typed"},"capabilities":[{"kind":"chat","providerType":"openclaw","providerKey":")" +
          key1 + R"("}]})");
  ASSERT_EQ(sourced.status, 201) << sourced.body;
  EXPECT_EQ(summary(candidates()), std::vector<std::string>{"gw-2/helper/" + key2 + "/connected"});

  // The App's owner reads; another owner does not.
  EXPECT_EQ(candidates("demo", credential("owner-1", {DeploymentOperation::project_read})).size(), 1u);
  // The same operation in the hands of another App's owner gives 403, so the refusal comes from
  // ownership and not from the operation.
  EXPECT_EQ(call("GET", "/v1/apps/demo/agent-candidates", std::nullopt,
                 credential("owner-2", {DeploymentOperation::project_read}))
                .status,
            403);
  EXPECT_EQ(call("GET", "/v1/apps/demo/agent-candidates", std::nullopt, std::nullopt).status, 401);
}

// Four archived profiles cover the cases: one with two bindings, one with just a known provider
// key, one whose provider is gone, and one with no key at all. The first gives two rows, the
// second one row, and the last two give none.
TEST_P(AgentCandidateRoutes, ArchivedProfilesComeFirstWhenTheirProviderIsKnown) {
  connect_provider("demo", "known");
  // No deployment gateways: nothing advertised is listed, archived profiles still are.
  add_session("gw-1", "[" + agent("helper", R"({"providerKey":"oc"})") + "]", 1000);

  const auto profile = [&](const std::string& body) {
    const Answer made = call("POST", "/v1/apps/demo/profiles", body);
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json["profile"]["id"].get<std::string>();
  };
  const std::string two_bindings = profile(R"({"name":"Two","slug":"two"})");
  // One profile with two bindings must yield two candidates, one per agent. Their provider key is
  // the one in the binding's config.
  for (const std::string agent_id : {"agent-a", "agent-b"}) {
    const Answer bound =
        call("POST", "/v1/bindings",
             R"({"profileId":")" + two_bindings + R"(","provider":"openclaw","gatewayId":"gw-9","agentId":")" +
                 agent_id + R"(","config":{"providerKey":"known"}})");
    ASSERT_EQ(bound.status, 201) << bound.body;
  }
  const std::string bare_known =
      profile(R"({"name":"Bare known","slug":"bare-known","source":{"providerKey":"known"}})");
  // A provider the App no longer has once its profile is archived.
  connect_provider("demo", "nobody");
  const std::string bare_unknown =
      profile(R"({"name":"Bare unknown","slug":"bare-unknown","source":{"providerKey":"nobody"}})");
  const std::string bare_empty = profile(R"({"name":"Bare empty","slug":"bare-empty"})");
  for (const std::string& id : {two_bindings, bare_known, bare_unknown, bare_empty}) {
    ASSERT_EQ(call("DELETE", "/v1/apps/demo/profiles/" + id).status, 204);
  }
  // The connection exists while the profile is made and goes away after the archiving, which
  // leaves "bare-unknown" pointing at a key the App no longer has.
  ASSERT_TRUE(io_.run(db_->delete_provider_connection(demo_.id, "nobody")).has_value());

  const Json listed = candidates();
  std::vector<std::string> rows = summary(listed);
  // Sorted before comparing, so the test fixes which archived rows appear but not their order
  // among themselves.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"/bare-known/known/removed", "gw-9/agent-a/known/removed",
                                            "gw-9/agent-b/known/removed"}));
  for (const Json& c : listed) {
    EXPECT_EQ(json::write_json(c["metadata"]), "{}");
    EXPECT_FALSE(c["profileId"].is_null());
    // An empty gateway id marks the profile without bindings. Its row takes the slug as its id and
    // "custom" as its type, while the rows made from bindings report "openclaw".
    if (c["gatewayId"] == "") {
      EXPECT_EQ(c["profileId"], bare_known);
      EXPECT_EQ(c["providerType"], "custom");
      EXPECT_EQ(c["name"], "Bare known");
    } else {
      EXPECT_EQ(c["profileId"], two_bindings);
      EXPECT_EQ(c["providerType"], "openclaw");
    }
  }

  // Once the gateway serves the App, its advertised agent follows the archived ones.
  serve(demo_, "gw-1");
  // The gw-1 session was stored at the start of the test but counts from this point on, as placing
  // the gateway is what makes its agents visible. Three archived rows plus "helper" make four.
  const Json served = candidates();
  ASSERT_EQ(served.size(), 4u);
  EXPECT_EQ(served[3]["id"], "helper");
  EXPECT_TRUE(served[3]["profileId"].is_null());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(served[i]["status"], "removed");
}

// Follows one agent through its whole life: listed, imported, imported again, archived and
// restored. The profile id and the binding id must stay the same throughout.
TEST_P(AgentCandidateRoutes, ImportCreatesReconnectsAndRestores) {
  serve(demo_, "gw-1");
  // The session has already ended, which shows that an agent need not be online to be listed or
  // imported.
  add_session("gw-1", "[" + agent("helper", R"({"providerKey":"oc-main"})", "Helper") + "]", 1000, "disconnected");
  const Json listed = candidates();
  ASSERT_EQ(listed.size(), 1u);
  const std::string key = listed[0]["providerKey"].get<std::string>();

  EXPECT_EQ(import("gw-1", "helper", "oc-main").status, 404);  // the agent's own key is not the scoped one
  EXPECT_EQ(profile_count(), 0u);
  // The padding around both ids is trimmed before they are matched, and the stored source and
  // binding below hold the bare values.
  const Answer imported = import(" gw-1 ", " helper ", key);
  ASSERT_EQ(imported.status, 201) << imported.body;
  const std::string profile = imported.json["profile"]["id"].get<std::string>();
  EXPECT_EQ(imported.json["profile"]["name"], "Helper");
  EXPECT_EQ(imported.json["profile"]["projectId"], demo_.id.to_string());
  ASSERT_EQ(imported.json["versions"].size(), 1u);
  const Json& source = imported.json["versions"][0]["version"]["source"];
  EXPECT_EQ(source["gatewayId"], "gw-1");
  // The source keeps both keys: the scoped one, which identifies the provider within the App, and
  // the agent's own one as runtimeProviderKey.
  EXPECT_EQ(source["providerKey"], key);
  EXPECT_EQ(source["runtimeProviderKey"], "oc-main");
  EXPECT_EQ(source["type"], "openclaw");
  EXPECT_EQ(imported.json["rollout"].size(), 1u);
  const Json bindings = call("GET", "/v1/apps/demo/bindings").json["bindings"];
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0]["gatewayId"], "gw-1");
  EXPECT_EQ(bindings[0]["agentId"], "helper");
  EXPECT_TRUE(member(demo_, bindings[0]["id"].get<std::string>()));
  // Once a profile serves the agent, there is nothing left to import.
  EXPECT_TRUE(candidates().empty());

  // Again: the same profile, none created.
  const Answer again = import("gw-1", "helper", key, credential("owner-1", {DeploymentOperation::project_write}));
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(again.json["profile"]["id"], profile);
  EXPECT_EQ(profile_count(), 1u);

  // Archived: listed as removed, and an import restores it.
  ASSERT_EQ(call("DELETE", "/v1/apps/demo/profiles/" + profile).status, 204);
  // Archiving takes the binding out of the App. The id read before the archiving is used again
  // after the restore, to prove that the old binding returns instead of a new one being made.
  EXPECT_FALSE(member(demo_, bindings[0]["id"].get<std::string>()));
  const Json removed = candidates();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["status"], "removed");
  EXPECT_EQ(removed[0]["profileId"], profile);
  const Answer restored = import("gw-1", "helper", key);
  ASSERT_EQ(restored.status, 201) << restored.body;
  EXPECT_EQ(restored.json["profile"]["id"], profile);
  EXPECT_TRUE(restored.json["profile"]["archivedAt"].is_null());
  EXPECT_TRUE(member(demo_, bindings[0]["id"].get<std::string>()));
  EXPECT_EQ(profile_count(), 1u);
}

TEST_P(AgentCandidateRoutes, ImportRefusals) {
  serve(demo_, "gw-1");
  // gw-app is the App's own gateway id but assigned to none of its deployments; gw-2 serves no one.
  static constexpr sql::Statement own = sql::Statement::both("UPDATE projects SET gateway_id = 'gw-app' WHERE id = $1");
  ASSERT_TRUE(io_.run(server::db::execute(db_->pool(), own, demo_.id)).has_value());
  // All three gateways advertise the same agent, so the 403 cases cannot be explained by an agent
  // that is not there.
  for (const std::string gateway : {"gw-1", "gw-app", "gw-2"}) {
    add_session(gateway, "[" + agent("helper", R"({"providerKey":"oc"})") + "]", 1000);
  }
  const std::string key = scoped_provider_key("gw-1", "oc");

  struct Case {
    std::string gateway;
    std::string agent;
    std::string key;
    int status;
    std::string message;
  };
  // The first three break the format of one field each. "ab" is placed nowhere either, yet gets
  // 400, so the format is checked before access to the gateway. An inner space, as in "hel per",
  // is refused although outer ones are trimmed. The gw-app and gw-2 cases carry the right scoped
  // key for their gateway, which leaves the missing placement as the reason for the 403.
  const std::vector<Case> cases = {
      {"ab", "helper", key, 400, "invalid agent gateway id length"},
      {"gw-1", "hel per", key, 400, "invalid agent id characters"},
      {"gw-1", "helper", "k", 400, "invalid provider key length"},
      {"gw-app", "helper", scoped_provider_key("gw-app", "oc"), 403, "forbidden"},
      {"gw-2", "helper", scoped_provider_key("gw-2", "oc"), 403, "forbidden"},
      {"gw-1", "stranger", key, 404, "resource not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway + " " + c.agent);
    const Answer refused = import(c.gateway, c.agent, c.key);
    EXPECT_EQ(refused.status, c.status) << refused.body;
    EXPECT_EQ(refused.message(), c.message);
  }
  const Answer extra = call("POST", "/v1/apps/demo/agents/import",
                            R"({"gatewayId":"gw-1","agentId":"helper","providerKey":")" + key + R"(","name":"x"})");
  // An unknown field is refused with 422, unlike the 400 for a known field with a bad value.
  EXPECT_EQ(extra.status, 422) << extra.body;
  EXPECT_EQ(import("gw-1", "helper", key, credential("owner-1", {DeploymentOperation::project_read})).status, 403);
  EXPECT_EQ(import("gw-1", "helper", key, std::nullopt).status, 401);
  EXPECT_EQ(profile_count(), 0u);
  // The same import succeeds with project_write, so the refusals above were not caused by the
  // setup. It must stay last, because it creates the profile whose absence was just checked.
  EXPECT_EQ(import("gw-1", "helper", key, credential("owner-1", {DeploymentOperation::project_write})).status, 201);
}

INSTANTIATE_TEST_SUITE_P(Dialects, AgentCandidateRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace agent_candidate_routes_test
}  // namespace wexo::cli
