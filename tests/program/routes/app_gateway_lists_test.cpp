// An App's own lists of its Agent Gateways' sessions and advertised agents, through the built
// program on SQLite and on PostgreSQL: which gateways count as the App's, order and limit, agent
// rules, the scoped provider keys, and who may read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "common/time/timestamp.hpp"
#include "server/db/gateway_names.hpp"
#include "tests/program/support/app_program.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::cli {
namespace app_gateway_lists_test {

using server::auth::DeploymentOperation;
using server::db::scoped_provider_key;
using wexo::testing::json_text;

// Tests seed rows straight into the database and read them back through the HTTP routes. A session
// row names its gateway only by text, so it shows up for an App once serve() has linked that
// gateway to one of the App's deployments.
class AppGatewayLists : public wexo::testing::AppProgramTest {
 protected:
  AppGatewayLists() : AppProgramTest("app-gateway-lists-admin-key-0123456789", "dep_app_gateway_lists") {}

  void SetUp() override {
    AppProgramTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before add_app uses the program.
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = add_app("demo", "owner-1");
  }

  // Places the gateway on the deployment (the App's primary one when none is given).
  void serve(const server::db::ProjectRecord& app, const std::string& gateway, std::optional<Uuid> deployment = {}) {
    // front() needs at least one deployment, so an App whose deployments were deleted must be
    // given one explicitly.
    if (!deployment) deployment = deployments(app.id).front().id;
    // A failed ASSERT leaves only this helper. The test is marked as failed, but its body goes on.
    ASSERT_TRUE(io_.run(db_->assign_deployment_gateway(app.id, *deployment, gateway)).has_value());
  }
  Uuid add_deployment(const Uuid& app, const std::string& name) {
    // $4 fills both timestamps, and columns not named here take their table defaults.
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO runtime_deployments (id, project_id, name, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, app, name, from_unix_ms(1'700'000'000'000));
    return id;
  }
  // A session of the gateway advertising `agents`, connected at `connected_ms` past a fixed time.
  void add_session(const std::string& gateway, const std::string& agents, std::int64_t connected_ms,
                   const std::string& status = "connected") {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at, disconnected_at) VALUES ($1, $2, $3, $4, $5, '{}', $6, $6, $7)");
    // Any status but "connected" gets a disconnect time 500 ms after the connect time:
    // connected_ms 1000 gives 1'700'000'001'500.
    const std::optional<Timestamp> disconnected =
        status == "connected" ? std::nullopt : std::optional<Timestamp>(from_unix_ms(1'700'000'000'500 + connected_ms));
    // The row id and session id are new on each call, so repeated calls for one gateway make
    // separate sessions. $6 serves as both connected_at and last_seen_at.
    exec(q, Uuid::new_v4(), gateway, Uuid::new_v4(), status, json_text(agents),
         from_unix_ms(1'700'000'000'000 + connected_ms), disconnected);
  }
  Json listed(const std::string& path, const std::string& key, std::optional<std::string> authorization = kAsAdmin) {
    const Answer answer = call("GET", path, std::nullopt, std::move(authorization));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return answer.json[key];
  }
  // "gatewayId/status" of each session, in order.
  std::vector<std::string> sessions(const std::string& app = "demo") {
    std::vector<std::string> out;
    // Rows keep the order of the answer, so comparing the result with a vector checks order, count
    // and duplicates at once.
    for (const Json& row : listed("/v1/apps/" + app + "/agent-gateways", "agentGateways")) {
      out.push_back(row["gatewayId"].get<std::string>() + "/" + row["status"].get<std::string>());
    }
    return out;
  }

  server::db::ProjectRecord demo_;
};

// Either project_read or project_write is enough for the owner. A valid credential of another
// owner gets 403, while a missing or unknown token gets 401.
TEST_P(AppGatewayLists, AdmitsTheAdminKeyAndTheOwnerReaderOnly) {
  serve(demo_, "gw-a");
  add_session("gw-a", R"([{"id":"a1"}])", 0);
  const std::string owner_reader = credential("owner-1", {DeploymentOperation::project_read});
  const std::string owner_writer = credential("owner-1", {DeploymentOperation::project_write});
  const std::string stranger = credential("owner-2", {DeploymentOperation::project_read});
  for (const std::string path : {"/v1/apps/demo/agent-gateways", "/v1/apps/demo/agents"}) {
    for (const std::string& allowed : {admin(), owner_reader, owner_writer}) {
      const Answer answer = call("GET", path, std::nullopt, allowed);
      EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    }
    // The explicit nullopt sends no credential. Leaving the argument out sends a default one, as
    // the 404 for the missing App below shows.
    const Answer anonymous = call("GET", path, std::nullopt, std::nullopt);
    EXPECT_EQ(anonymous.status, 401) << path << ": " << anonymous.body;
    EXPECT_EQ(call("GET", path, std::nullopt, stranger).status, 403) << path;
    EXPECT_EQ(call("GET", path, std::nullopt, "Wexo not-the-admin-key").status, 401) << path;
  }
  // The slug is looked up only once a token is there.
  EXPECT_EQ(call("GET", "/v1/apps/missing/agents", std::nullopt, std::nullopt).status, 401);
  const Answer missing = call("GET", "/v1/apps/missing/agent-gateways");
  EXPECT_EQ(missing.status, 404) << missing.body;
  EXPECT_EQ(missing.message(), "resource not found");
}

TEST_P(AppGatewayLists, SessionsOfTheAppsGatewaysNewestFirstOncePerSession) {
  const auto other = add_app("other", "owner-2");
  const Uuid second = add_deployment(demo_.id, "second");
  serve(demo_, "gw-a");
  serve(demo_, "gw-a", second);  // on two deployments: still once per session
  serve(demo_, "gw-b", second);
  serve(other, "gw-other");
  // Times rise with each insert, so newest first is the reverse of insertion order. The session of
  // gw-other lies between the others in time and would show up in the middle if the lists were not
  // kept apart by App.
  add_session("gw-a", "[]", 0, "disconnected");
  add_session("gw-other", "[]", 1000);
  add_session("gw-b", "[]", 2000);
  add_session("gw-a", "[]", 3000);
  // By connect time: gw-a at 3000, gw-b at 2000, gw-a at 0. Joining sessions to deployments
  // without removing duplicates would list each gw-a session twice.
  EXPECT_EQ(sessions(), (std::vector<std::string>{"gw-a/connected", "gw-b/connected", "gw-a/disconnected"}));
  EXPECT_EQ(sessions("other"), (std::vector<std::string>{"gw-other/connected"}));

  const Json rows = listed("/v1/apps/demo/agent-gateways", "agentGateways");
  ASSERT_EQ(rows.size(), 3u);
  for (const Json& row : rows) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : row.items()) keys.push_back(key);
    // The whole key list is compared, so an added field fails here just as a dropped one does.
    EXPECT_EQ(keys, (std::vector<std::string>{"agents", "connectedAt", "disconnectedAt", "gatewayId", "id",
                                              "lastSeenAt", "metadata", "sessionId", "status"}));
  }
  // A session still connected carries the key with null instead of leaving it out.
  EXPECT_TRUE(rows[0]["disconnectedAt"].is_null());
  EXPECT_TRUE(rows[2]["disconnectedAt"].is_string());
}

TEST_P(AppGatewayLists, TheAppsOwnGatewayCountsOnlyWithoutDeployments) {
  static constexpr sql::Statement own = sql::Statement::both("UPDATE projects SET gateway_id = $2 WHERE id = $1");
  static constexpr sql::Statement drop = sql::Statement::both("DELETE FROM runtime_deployments WHERE project_id = $1");
  // Set by SQL because changing gatewayId through PATCH also places the gateway on the primary
  // deployment, which would hide the case under test.
  exec(own, demo_.id, std::string("gw-own"));
  add_session("gw-own", R"([{"id":"a1"}])", 0);
  // With a deployment that has no gateway, nothing is listed.
  EXPECT_TRUE(sessions().empty());
  EXPECT_TRUE(listed("/v1/apps/demo/agents", "agents").empty());
  // Once the last deployment is gone, the App's own gateway_id takes over, and the same session
  // and agent appear with no other change.
  exec(drop, demo_.id);
  EXPECT_EQ(sessions(), (std::vector<std::string>{"gw-own/connected"}));
  EXPECT_EQ(listed("/v1/apps/demo/agents", "agents").size(), 1u);
}

TEST_P(AppGatewayLists, At200SessionsOlderOnesAndTheirAgentsAreLeftOut) {
  serve(demo_, "gw-a");
  add_session("gw-a", R"([{"id":"oldest"}])", 0, "disconnected");
  // With the session at time 0 this makes 201, one over the limit. Times run from 1000 to 200000,
  // so which one is cut is never a tie.
  for (int i = 1; i <= 200; ++i) add_session("gw-a", R"([{"id":"newer"}])", i * 1000, "disconnected");
  EXPECT_EQ(sessions().size(), 200u);
  const Json agents = listed("/v1/apps/demo/agents", "agents");
  // The 200 listed sessions advertise the same agent, which collapses to one entry. A second entry
  // would mean that agents were read from beyond the session limit.
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0]["id"], "newer");
}

TEST_P(AppGatewayLists, AgentsFollowTheNewestSessionAndShowScopedProviderKeys) {
  const auto other = add_app("other", "owner-2");
  serve(demo_, "gw-a");
  serve(other, "gw-b");
  add_session("gw-a", R"([{"id":"a1","name":"Old","metadata":{"providerKey":"p1"}},{"id":"gone","name":"Gone"}])", 0,
              "disconnected");
  // Ids are trimmed, and a blank name falls back to the id. Entries with a blank, numeric or
  // missing id are dropped, as is the one that is not an object. Metadata that is not an object
  // becomes {}.
  add_session(
      "gw-a",
      R"([{"id":" a1 ","name":"  ","metadata":{"providerKey":"p1"}},{"id":"a1","metadata":{"providerKey":"p2"}},)"
      R"({"id":"   "},{"id":7},{"name":"no id"},{"id":"m","metadata":"text"},"not an object"])",
      1000);
  add_session("gw-b", R"([{"id":"a1","metadata":{"providerKey":"p1"}}])", 2000);

  const std::string p1 = scoped_provider_key("gw-a", "p1");
  const std::string p2 = scoped_provider_key("gw-a", "p2");
  // An agent is told apart by id and provider key together, so a1 stays twice, with p1 and p2. The
  // older a1 with p1 gives way to the newer one, and "gone" follows last with its own session's
  // status. The raw key moves to runtimeProviderKey, and providerKey holds the scoped one.
  EXPECT_EQ(json::write_json(listed("/v1/apps/demo/agents", "agents")),
            R"([{"gatewayId":"gw-a","id":"a1","metadata":{"providerKey":")" + p1 +
                R"(","runtimeProviderKey":"p1"},"name":"a1","status":"connected"},)"
                R"({"gatewayId":"gw-a","id":"a1","metadata":{"providerKey":")" +
                p2 +
                R"(","runtimeProviderKey":"p2"},"name":"a1","status":"connected"},)"
                R"({"gatewayId":"gw-a","id":"m","metadata":{},"name":"m","status":"connected"},)"
                R"({"gatewayId":"gw-a","id":"gone","metadata":{},"name":"Gone","status":"disconnected"}])");
  const Json others = listed("/v1/apps/other/agents", "agents");
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0]["metadata"]["runtimeProviderKey"], "p1");
  EXPECT_NE(others[0]["metadata"]["providerKey"], p1) << "the same key on another gateway scopes differently";

  // A long key is cut to 102 characters before the digest.
  const std::string long_key(150, 'k');
  // Connected at 3000, this session is the newest, so its agent comes first although it is
  // disconnected: time decides the order, not status.
  add_session("gw-a", R"([{"id":"long","metadata":{"providerKey":")" + long_key + R"("}}])", 3000, "disconnected");
  const Json agents = listed("/v1/apps/demo/agents", "agents");
  ASSERT_FALSE(agents.empty());
  EXPECT_EQ(agents[0]["id"], "long");
  const std::string scoped = agents[0]["metadata"]["providerKey"].get<std::string>();
  // 102 kept characters, the two hyphens and 24 characters of digest make 128, from a key of 150.
  EXPECT_EQ(scoped.size(), 102u + 2 + 24);
  EXPECT_EQ(scoped.substr(0, 104), std::string(102, 'k') + "--");
}

// TEST_P bodies run only through this instantiation, once for each dialect.
INSTANTIATE_TEST_SUITE_P(BothDialects, AppGatewayLists, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace app_gateway_lists_test
}  // namespace wexo::cli
