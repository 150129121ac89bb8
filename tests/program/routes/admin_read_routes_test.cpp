// The administrator's global read routes of the built program, on SQLite and on PostgreSQL: recent
// gateway sessions, the agents they advertised, the admin key check and the App ownership list, with
// who may read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "common/time/timestamp.hpp"
#include "tests/program/support/app_program.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::cli {
namespace admin_read_routes_test {

using server::auth::DeploymentOperation;
using wexo::testing::json_text;

// Session rows are written straight into the database, then read back over HTTP. Each test runs
// once per dialect through the instantiation at the end, so SQL and expectations here must hold on
// SQLite and PostgreSQL alike.
class AdminReadRoutes : public wexo::testing::AppProgramTest {
 protected:
  AdminReadRoutes() : AppProgramTest("admin-read-routes-admin-key-0123456789", "dep_admin_read_routes") {}

  // One session row of the gateway, connected at `connected_ms`.
  void add_session(const std::string& gateway_id, const std::string& status, const Json& agents,
                   std::int64_t connected_ms, const Json& metadata = Json::object()) {
    // Nine columns take eight values: $7 fills both connected_at and last_seen_at. The row id and
    // session id are fresh UUIDs, so a second call for one gateway adds another session instead of
    // clashing with the first.
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at, disconnected_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $7, $8)");
    // A session that is not "connected" ends 500 ms after it began, so one started at
    // 1'800'000'000'000 closes at 1'800'000'000'500. A connected one stores null, which the list
    // must show as null.
    const std::optional<Timestamp> disconnected =
        status == "connected" ? std::nullopt : std::optional<Timestamp>(from_unix_ms(connected_ms + 500));
    exec(q, Uuid::new_v4(), gateway_id, Uuid::new_v4(), status, agents, metadata, from_unix_ms(connected_ms),
         disconnected);
  }
  Json listed(const std::string& path, const std::string& key) {
    const Answer answer = call("GET", path);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return answer.json[key];
  }
};

// Holding a genuine deployment credential is not enough, not even one with deployment_read: it
// gets 403. A missing or wrong admin key gets 401 instead.
TEST_P(AdminReadRoutes, OnlyTheAdminKeyReads) {
  const std::string writer = credential("owner-1", {DeploymentOperation::deployment_write});
  const std::string reader = credential("owner-1", {DeploymentOperation::deployment_read});
  for (const std::string path : {"/v1/agent-gateways", "/v1/agents", "/v1/admin/verify", "/v1/admin/app-ownership"}) {
    EXPECT_EQ(call("GET", path).status, 200) << path;
    for (const std::string& refused : {writer, reader}) {
      const Answer forbidden = call("GET", path, std::nullopt, refused);
      EXPECT_EQ(forbidden.status, 403) << path << ": " << forbidden.body;
      EXPECT_EQ(forbidden.code(), "FORBIDDEN") << path;
    }
    const Answer anonymous = call("GET", path, std::nullopt, std::nullopt);
    EXPECT_EQ(anonymous.status, 401) << path << ": " << anonymous.body;
    EXPECT_EQ(anonymous.message(), "authentication required") << path;
    EXPECT_EQ(call("GET", path, std::nullopt, "Wexo not-the-admin-key").status, 401) << path;
  }
  EXPECT_EQ(call("GET", "/v1/admin/verify").body, R"({"valid":true})");
}

// With no session stored, both lists must still be present as empty arrays, which comparing the
// raw body checks along with the absence of extra fields.
TEST_P(AdminReadRoutes, EmptyTablesGiveEmptyLists) {
  EXPECT_EQ(call("GET", "/v1/agent-gateways").body, R"({"agentGateways":[]})");
  EXPECT_EQ(call("GET", "/v1/agents").body, R"({"agents":[]})");
}

TEST_P(AdminReadRoutes, SessionsListTheNewest200AndAgentsFollowTheirRules) {
  // 250 older sessions of other gateways, then the gateway under test reconnecting.
  for (int i = 0; i < 250; ++i) {
    // The sessions lie one second apart, so their order by time has no ties. The newest, i = 249,
    // starts at 1'700'000'249'000, still well before both gw-lab sessions.
    add_session("gw-old-" + std::to_string(i), "disconnected", Json::array(), 1'700'000'000'000 + i * 1000);
  }
  add_session("gw-lab", "disconnected", json_text(R"([{"id":"a1","name":"Old name"},{"id":"gone","name":"Gone"}])"),
              1'800'000'000'000);
  // Eight entries, of which three should survive: a padded a1 with non-object metadata, a2 under
  // p1 and a2 under p2. The blank, numeric and missing ids, the repeated a2 under p1 and the bare
  // string must be dropped from the agents list.
  add_session("gw-lab", "connected",
              json_text(R"([{"id":" a1 ","name":" Agent One ","metadata":"text"},{"id":"   "},{"id":7},)"
                        R"({"name":"no id"},{"id":"a2","metadata":{"providerKey":"p1","x":1}},)"
                        R"({"id":"a2","metadata":{"providerKey":"p2"}},{"id":"a2","metadata":{"providerKey":"p1"}},)"
                        R"("not an object"])"),
              1'800'000'100'000, json_text(R"({"hostname":"lab"})"));

  const Json sessions = listed("/v1/agent-gateways", "agentGateways");
  // This has to be an ASSERT, because indexes up to 199 are read below.
  ASSERT_EQ(sessions.size(), 200u);
  EXPECT_EQ(sessions[0]["gatewayId"], "gw-lab");
  EXPECT_EQ(sessions[0]["status"], "connected");
  EXPECT_TRUE(sessions[0]["disconnectedAt"].is_null());
  EXPECT_EQ(json::write_json(sessions[0]["metadata"]), R"({"hostname":"lab"})");
  EXPECT_EQ(sessions[0]["agents"].size(), 8u) << "the stored agents are shown unchanged";
  EXPECT_EQ(sessions[1]["gatewayId"], "gw-lab");
  EXPECT_EQ(sessions[1]["status"], "disconnected");
  EXPECT_TRUE(sessions[1]["disconnectedAt"].is_string());
  // Then the older gateways, newest first; the 52 oldest are left out.
  EXPECT_EQ(sessions[2]["gatewayId"], "gw-old-249");
  // Two gw-lab rows leave room for 198 older ones, 249 down to 52: index 199 holds 249 - (199 - 2)
  // = 52.
  EXPECT_EQ(sessions[199]["gatewayId"], "gw-old-52");
  for (const Json& session : sessions) {
    for (const char* key : {"id", "gatewayId", "sessionId", "status", "agents", "metadata", "connectedAt", "lastSeenAt",
                            "disconnectedAt"}) {
      EXPECT_TRUE(session.contains(key)) << key;
    }
  }

  const Json agents = listed("/v1/agents", "agents");
  // The newer session wins for a1, so "Old name" is gone and its text metadata becomes {}. The
  // first a2 under p1 is kept, with its x, and a missing name falls back to the id. "gone" comes
  // from the older session alone and so is disconnected.
  EXPECT_EQ(
      json::write_json(agents),
      R"([{"gatewayId":"gw-lab","id":"a1","metadata":{},"name":"Agent One","status":"connected"},)"
      R"({"gatewayId":"gw-lab","id":"a2","metadata":{"providerKey":"p1","x":1},"name":"a2","status":"connected"},)"
      R"({"gatewayId":"gw-lab","id":"a2","metadata":{"providerKey":"p2"},"name":"a2","status":"connected"},)"
      R"({"gatewayId":"gw-lab","id":"gone","metadata":{},"name":"Gone","status":"disconnected"}])");
}

TEST_P(AdminReadRoutes, OwnershipListsEveryAppOldestFirst) {
  // Apps that exist before the test are counted first, so the positions below do not depend on an
  // empty table.
  auto before = io_.run(db_->list_projects());
  ASSERT_TRUE(before.has_value()) << before.error().debug();
  add_app("owned-app", "user-7", "Owned");
  server::db::NewProject ownerless{
      .id = Uuid::new_v4(), .owner_user_id = std::nullopt, .slug = "free-app", .name = "Free"};
  auto created = io_.run(db_->create_project(ownerless));
  ASSERT_TRUE(created.has_value()) << created.error().debug();

  const Json apps = listed("/v1/admin/app-ownership", "apps");
  ASSERT_EQ(apps.size(), before->size() + 2);
  // With n Apps beforehand, the two new ones sit at n and n + 1, in the order they were created.
  const Json& owned = apps[before->size()];
  const Json& free = apps[before->size() + 1];
  EXPECT_EQ(owned["slug"], "owned-app");
  EXPECT_EQ(owned["name"], "Owned");
  EXPECT_EQ(owned["ownerUserId"], "user-7");
  // Comparing the whole row proves that a missing owner is written as null rather than left out.
  EXPECT_EQ(json::write_json(free), R"({"name":"Free","ownerUserId":null,"projectId":")" + ownerless.id.to_string() +
                                        R"(","slug":"free-app"})");
}

INSTANTIATE_TEST_SUITE_P(BothDialects, AdminReadRoutes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace admin_read_routes_test
}  // namespace wexo::cli
