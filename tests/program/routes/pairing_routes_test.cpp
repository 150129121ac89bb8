// The pairing request routes of the built program on SQLite and PostgreSQL: the list for the admin
// key alone, newest first and at most 200; one request for the admin key or, for a deployment
// credential, only a request resolved for its subject; the path checked before the credential.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/time/unix_time.hpp"
#include "common/uuid.hpp"
#include "tests/program/support/server_program.hpp"

namespace wexo::cli {
namespace pairing_routes_test {

using server::auth::DeploymentOperation;
using namespace std::chrono_literals;

class PairingRoutes : public wexo::testing::ServerProgramTest {
 protected:
  PairingRoutes() : ServerProgramTest("pairing-routes-admin-key-0123456789", "dep_pairing_routes") {}

  template <typename... A>
  void exec(const sql::Statement& statement, const A&... args) {
    auto done = io_.run(db_->pool().execute(statement, args...));
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }
  // A machine and one request of it, created `age` ago; approved ones carry their owner.
  Uuid add_request(int n, std::chrono::seconds age, const std::string& status,
                   std::optional<std::string> owner = std::nullopt) {
    static constexpr sql::Statement machine =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    static constexpr sql::Statement request = sql::Statement::both(
        "INSERT INTO agent_gateway_pairing_requests (id, machine_id, status, owner_user_id, expires_at, created_at, "
        "resolved_at) VALUES ($1, $2, $3, $4, $5, $6, $7)");
    const std::string machine_id = "machine-" + std::to_string(n);
    exec(machine, machine_id, "key-" + machine_id);
    const Timestamp created = from_unix_ms(to_unix_ms(system_now()) - age.count() * 1000);
    const std::optional<Timestamp> resolved = status == "pending" ? std::nullopt : std::optional<Timestamp>(created);
    const Uuid id = Uuid::new_v4();
    exec(request, id, machine_id, status, owner, created + 10min, created, resolved);
    return id;
  }
};

TEST_P(PairingRoutes, TheAdminListsTheNewest200AndOperatorsReadOnlyTheirOwnRequests) {
  // The path is refused before the missing credential.
  const auto malformed = call("GET", "/v1/agent-gateway-pairings/x", std::nullopt, std::nullopt);
  EXPECT_EQ(malformed.status, 400) << malformed.body;

  const auto empty = call("GET", "/v1/agent-gateway-pairings");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body, R"({"pairings":[]})");

  // Request i is i seconds younger than request i - 1; every fourth is approved for owner-1 or
  // owner-2 in turn, the rest pending.
  std::vector<Uuid> ids;
  for (int i = 0; i < 250; ++i) {
    const std::chrono::seconds age(1000 - i);
    if (i % 4 == 0) {
      ids.push_back(add_request(i, age, "approved", i % 8 == 0 ? "owner-1" : "owner-2"));
    } else {
      ids.push_back(add_request(i, age, "pending"));
    }
  }

  const auto listed = call("GET", "/v1/agent-gateway-pairings");
  ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 300);
  ASSERT_EQ(listed.json.size(), 1u);
  const Json& pairings = listed.json["pairings"];
  ASSERT_EQ(pairings.size(), 200u);
  for (std::size_t k = 0; k < 200; ++k) {
    ASSERT_EQ(pairings[k]["id"], ids[249 - k].to_string()) << k;
  }
  const Json& newest_approved = pairings[1];  // request 248
  EXPECT_EQ(newest_approved["status"], "approved");
  EXPECT_EQ(newest_approved["ownerUserId"], "owner-1");
  EXPECT_EQ(newest_approved["machineId"], "machine-248");
  EXPECT_TRUE(pairings[0]["resolvedAt"].is_null());
  EXPECT_TRUE(pairings[0]["ownerUserId"].is_null());

  const std::string reader = credential("owner-1", {DeploymentOperation::deployment_read});
  const auto unauthenticated = call("GET", "/v1/agent-gateway-pairings", std::nullopt, std::nullopt);
  EXPECT_EQ(unauthenticated.status, 401);
  EXPECT_EQ(unauthenticated.message(), "authentication required");
  const auto not_admin = call("GET", "/v1/agent-gateway-pairings", std::nullopt, reader);
  EXPECT_EQ(not_admin.status, 403);
  EXPECT_EQ(not_admin.message(), "forbidden");

  const std::string own = "/v1/agent-gateway-pairings/" + ids[248].to_string();
  const std::string others = "/v1/agent-gateway-pairings/" + ids[244].to_string();
  const std::string unresolved = "/v1/agent-gateway-pairings/" + ids[249].to_string();
  const auto read_own = call("GET", own, std::nullopt, reader);
  ASSERT_EQ(read_own.status, 200) << read_own.body;
  EXPECT_EQ(read_own.json.size(), 1u);
  EXPECT_EQ(read_own.json["pairing"], newest_approved);

  struct Case {
    std::string path;
    std::optional<std::string> authorization;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {others, reader, 403, "forbidden"},
      {unresolved, reader, 403, "forbidden"},
      {own, credential("owner-1", {DeploymentOperation::project_read}), 403, "forbidden"},
      {own, std::nullopt, 401, "authentication required"},
      {own, "Bearer not-a-credential", 401, "authentication required"},
      {"/v1/agent-gateway-pairings/" + Uuid::new_v4().to_string(), admin(), 404, "resource not found"},
  };
  for (const Case& c : cases) {
    const auto refused = call("GET", c.path, std::nullopt, c.authorization);
    EXPECT_EQ(refused.status, c.status) << c.path << " " << refused.body;
    EXPECT_EQ(refused.message(), c.message) << c.path;
  }
  // The admin key reads every request, its own or not.
  for (const std::string& path : {others, unresolved}) {
    const auto read = call("GET", path);
    EXPECT_EQ(read.status, 200) << read.body;
  }
  EXPECT_EQ(call("GET", others, std::nullopt, credential("owner-2", {DeploymentOperation::deployment_write})).status,
            200);
}

INSTANTIATE_TEST_SUITE_P(Dialects, PairingRoutes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace pairing_routes_test
}  // namespace wexo::cli
