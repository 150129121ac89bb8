// Enrollment tokens through the built program on SQLite and PostgreSQL: the deployment route's
// answer, stored row and owner, the revocation of older tokens, the route's refusals, and a scripted
// gateway (Ed25519 machine key) that enrolls with a fresh token and comes back with its device token.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "common/time/rfc3339.hpp"
#include "common/uuid.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "gateway/protocol/handshake.hpp"
#include "gateway/protocol/machine_proof.hpp"
#include "gateway/protocol/protocol_id.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/deployment_rows.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/scripted_gateway_client.hpp"

namespace wexo::cli {
namespace gateway_enrollment_routes_test {

using namespace std::chrono_literals;
using server::auth::DeploymentOperation;

// The App behind this path has no owner, which SetUp checks, so tokens issued here are stored
// under "deployment-admin" and not under a user.
constexpr const char* kLocalEnrollments = "/v1/apps/local-app/deployments/development/agent-gateway-enrollments";

// A gateway on a real socket that signs its hello with its own machine key.
class SignedGateway {
 public:
  // The identity is kept by reference, so it must outlive this object. The enrollment test
  // declares it outside the first session's block and signs both sessions with the same key.
  SignedGateway(boost::asio::any_io_executor executor, const std::string& url, const gateway::MachineIdentity& identity)
      : client(std::move(executor), url), identity_(identity) {}

  // Answers the server's challenge: the nonce, audience and timestamp it sent go into the signed
  // proof together with whichever token the caller passes. Enrollment passes a followup, a return
  // passes a device token. A failed ASSERT leaves only this method, so the test goes on to
  // welcome(), whose null result then stops it.
  void hello(std::optional<std::string> device_token, std::optional<std::string> followup) {
    ASSERT_TRUE(client.wait_for([](const auto& frames) { return !frames.empty(); }));
    const auto challenges = client.events("gateway.challenge");
    ASSERT_FALSE(challenges.empty());
    const Json& payload = challenges.front()["payload"];
    const std::string nonce = payload.value("nonce", "");
    const std::string audience = payload.value("audience", "");
    const std::uint64_t timestamp = payload.value("timestamp", std::uint64_t{0});
    // The views point into the by-value parameters, which live until hello returns. An absent
    // token stays nullopt and does not become an empty string.
    std::optional<std::string_view> followup_view;
    if (followup) followup_view = *followup;
    std::optional<std::string_view> token_view;
    if (device_token) token_view = *device_token;
    // The challenge's timestamp fills two arguments here and is sent again as signed_at below, so
    // the proof does not depend on the local clock. Machine id, followup and device token must be
    // the same values that the hello carries, so change both places together.
    const std::string proof = protocol::build_machine_proof_message(audience, nonce, timestamp, timestamp,
                                                                    identity_.machine_id, followup_view, token_view);
    protocol::HelloParams params{.protocol = std::string(protocol::WEXO_AGENT_GATEWAY_PROTOCOL),
                                 .metadata = Json::object(),
                                 .machine = {.id = identity_.machine_id,
                                             .public_key = identity_.public_key,
                                             .signature = identity_.sign_machine_proof(proof).value(),
                                             .signed_at = timestamp},
                                 .auth = {.device_token = device_token},
                                 .followup = followup};
    const auto text =
        protocol::encode_gateway_message(protocol::AgentGatewayMessage(protocol::AgentGatewayMessage::Hello{params}));
    ASSERT_TRUE(text.has_value()) << text.error();
    ASSERT_TRUE(client.send_text(*text));
  }
  // The welcome's payload; null when the session answered otherwise.
  Json welcome() {
    // The first response or any event other than the challenge ends the wait, so a refusal is
    // noticed at once. The result of the wait is not checked, because the scan of the frames below
    // decides the outcome.
    client.wait_for([](const auto& frames) {
      for (const Json& frame : frames)
        if (frame.value("type", "") == "res" ||
            (frame.value("type", "") == "event" && frame.value("event", "") != "gateway.challenge"))
          return true;
      return false;
    });
    for (const Json& frame : client.frames())
      if (frame.value("type", "") == "res" && frame.value("id", "") == "gateway.hello") return frame["payload"];
    // ADD_FAILURE does not stop the loop, so each received frame gets into the report. If nothing
    // was received no failure is added here, and the caller's is_object assertion fails on the
    // null.
    for (const Json& frame : client.frames()) ADD_FAILURE() << "no welcome; received " << frame.dump();
    return nullptr;
  }

  // Public because the tests close the connection themselves.
  wexo::testing::ScriptedGatewayClient client;

 private:
  const gateway::MachineIdentity& identity_;
};

class GatewayEnrollmentRoutes : public wexo::testing::ServerProgramTest {
 protected:
  GatewayEnrollmentRoutes() : ServerProgramTest("enrollment-routes-admin-key-0123456789", "dep_enrollment_routes") {}

  void SetUp() override {
    ServerProgramTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function. Without this
    // check the lines below would use the database although the preparation did not finish.
    if (IsSkipped() || HasFatalFailure()) return;
    // The local App the program prepared at start-up, without owner.
    auto created = io_.run(db_->get_project_by_slug("local-app"));
    ASSERT_TRUE(created.has_value()) << created.error().debug();
    // The expectation of "deployment-admin" as stored owner holds only for an App without owner,
    // so this precondition is checked before each test.
    ASSERT_FALSE(created->owner_user_id.has_value());
    local_ = std::move(created).value();
  }

  // Returns void because ASSERT needs it. A failing statement is recorded and ends exec, but the
  // calling helper carries on.
  template <typename... A>
  void exec(const sql::Statement& statement, const A&... args) {
    auto done = io_.run(db_->pool().execute(statement, args...));
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }
  struct Stored {
    std::string owner;
    Timestamp expires_at;
    std::optional<Timestamp> revoked_at;
  };
  // Reads the row from the table itself, so the tests compare the route's answer with what was
  // really stored. It returns a value and therefore uses EXPECT: a missing row is recorded as a
  // failure and yields a default Stored with an empty owner.
  Stored stored(const Uuid& id) {
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT owner_user_id, expires_at, revoked_at FROM agent_gateway_enrollments WHERE id = $1");
    auto row = io_.run(db_->pool().fetch_one<std::tuple<std::string, Timestamp, std::optional<Timestamp>>>(q, id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    if (!row) return {};
    // The tuple positions follow the column order of the SELECT, so the two must change together.
    return {std::get<0>(*row), std::get<1>(*row), std::get<2>(*row)};
  }
  static Uuid id_of(const Answer& answer) {
    // A missing or malformed id gives a default Uuid, and the problem then surfaces in the row
    // lookup.
    return Uuid::parse(answer.json.value("enrollmentId", "")).value_or(Uuid{});
  }
  // A row of the deployment inserted directly: expired unconsumed, or consumed.
  Uuid add_enrollment(const Uuid& deployment_id, Timestamp expires_at, bool consumed) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_enrollments (id, project_id, deployment_id, owner_user_id, token_hash, expires_at, "
        "gateway_id, consumed_at) VALUES ($1, $2, $3, 'owner-x', $4, $5, $6, $7)");
    const Uuid id = Uuid::new_v4();
    // Hashing the row's own new id gives each inserted row a different token hash.
    const crypto::Sha256Digest hash = server::auth::tagged_sha256("test-enrollment", "pepper", id.to_string());
    // gateway_id and consumed_at are either both set or both null. With an expiry one minute
    // ahead, the consumption lies 4 - 1 = 3 minutes in the past. The explicit optional types give
    // both branches of each conditional a common type.
    exec(q, id, local_.id, deployment_id, hash, expires_at,
         consumed ? std::optional<std::string>("gateway-consumed") : std::nullopt,
         consumed ? std::optional<Timestamp>(expires_at - 4min) : std::nullopt);
    return id;
  }
  Uuid deployment_id(const Uuid& app, const std::string& name) {
    auto row = io_.run(db_->get_deployment_by_name(app, name));
    EXPECT_TRUE(row.has_value());
    return row ? row->id : Uuid{};
  }

  server::db::ProjectRecord local_;
};

TEST_P(GatewayEnrollmentRoutes, TheAdminKeyIssuesATokenWithItsPairingBundle) {
  // The two clock readings enclose the request, so the expiry can be checked against a range
  // without knowing the exact moment of issue.
  const Timestamp before = std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now());
  const Answer first = call("POST", kLocalEnrollments);
  const Timestamp after = std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now());
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string token = first.json.value("enrollmentToken", "");
  // The prefix "wexo_en_" has 8 characters, and 8 + 64 hex digits give the length of 72 asserted
  // next. That length also keeps the two index reads below in range.
  EXPECT_TRUE(std::regex_match(token, std::regex("^wexo_en_[0-9a-f]{64}$"))) << token;
  ASSERT_EQ(token.size(), 72u);
  // The digits after the prefix look like two version-4 UUIDs of 32 digits each, without hyphens.
  // The version digit has index 12 in a UUID, so it stands at 8 + 12 = 20 and at 8 + 32 + 12 = 52.
  EXPECT_EQ(token[8 + 12], '4');
  EXPECT_EQ(token[8 + 44], '4');
  EXPECT_EQ(first.json["deployment"], "development");
  for (const char* key : {"enrollmentId", "enrollmentToken", "expiresAt", "deployment", "pairing"}) {
    EXPECT_TRUE(first.json.contains(key)) << key;
  }
  // Together with the five keys found above, a size of five shows that the answer has no further
  // key.
  EXPECT_EQ(first.json.size(), 5u);

  const Stored row = stored(id_of(first));
  EXPECT_EQ(row.owner, "deployment-admin");
  const auto expires_at = parse_rfc3339_lenient(first.json.value("expiresAt", ""));
  ASSERT_TRUE(expires_at.has_value()) << first.body;
  EXPECT_EQ(row.expires_at, *expires_at);
  // Taking off 300 s must lead back to the time of the request, so a token lives five minutes. The
  // lower bound is cut to whole milliseconds: an issue time stored as .123 s would otherwise fall
  // below a reading of .1234 s.
  EXPECT_GE(*expires_at - 300s, from_unix_ms(to_unix_ms(before)));
  EXPECT_LE(*expires_at - 300s, after);

  // server.address is an http URL: the bundle pairs through the Server's page, without certificate.
  const Json& pairing = first.json["pairing"];
  ASSERT_TRUE(pairing.is_object()) << first.body;
  EXPECT_EQ(pairing["serverUrl"], origin());
  EXPECT_TRUE(pairing["certificateSha256"].is_null());
  EXPECT_EQ(pairing["pairingQrUri"], pairing["pairingUri"]);
  // rfind with position 0 tests for a prefix. What follows "#" is a URL fragment, which browsers
  // do not send to the server.
  EXPECT_EQ(pairing["pairingUri"].get<std::string>().rfind(origin() + "/pair#", 0), 0u);
  EXPECT_TRUE(pairing["pairingQrSvg"].get<std::string>().starts_with("<svg "));

  // A second token revokes the first and an expired unconsumed one, not a consumed one nor another
  // deployment's.
  const Uuid development = deployment_id(local_.id, "development");
  // The staging token has to exist before the second development token is issued, otherwise its
  // unrevoked state would prove nothing.
  const Answer staging_created = call("POST", "/v1/apps/local-app/deployments", R"({"name":"staging"})");
  ASSERT_EQ(staging_created.status, 201) << staging_created.body;
  const Answer staging = call("POST", "/v1/apps/local-app/deployments/staging/agent-gateway-enrollments");
  ASSERT_EQ(staging.status, 201) << staging.body;
  const Uuid expired = add_enrollment(development, from_unix_ms(to_unix_ms(before) - 60'000), false);
  // This row expires in the future, so only its consumption can be what spares it from revocation.
  const Uuid consumed = add_enrollment(development, from_unix_ms(to_unix_ms(after) + 60'000), true);
  const Answer second = call("POST", kLocalEnrollments);
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_NE(second.json["enrollmentToken"], first.json["enrollmentToken"]);
  EXPECT_TRUE(stored(id_of(first)).revoked_at.has_value());
  EXPECT_TRUE(stored(expired).revoked_at.has_value());
  EXPECT_FALSE(stored(consumed).revoked_at.has_value());
  EXPECT_FALSE(stored(id_of(staging)).revoked_at.has_value());
  // The new token must not fall under the revocation that its own issue triggers.
  EXPECT_FALSE(stored(id_of(second)).revoked_at.has_value());
}

TEST_P(GatewayEnrollmentRoutes, OwnersCredentialsAndRefusals) {
  add_app("owned-app", "owner-1");
  const std::string path = "/v1/apps/owned-app/deployments/development/agent-gateway-enrollments";
  const Answer by_admin = call("POST", path);
  ASSERT_EQ(by_admin.status, 201) << by_admin.body;
  // The admin key acts for the App's owner here: the row belongs to "owner-1", not to
  // "deployment-admin".
  EXPECT_EQ(stored(id_of(by_admin)).owner, "owner-1");
  const Answer by_owner = call("POST", path, std::nullopt, credential("owner-1", {DeploymentOperation::project_write}));
  ASSERT_EQ(by_owner.status, 201) << by_owner.body;
  EXPECT_EQ(stored(id_of(by_owner)).owner, "owner-1");

  const Answer read_only = call("POST", path, std::nullopt, credential("owner-1", {DeploymentOperation::project_read}));
  EXPECT_EQ(read_only.status, 403) << read_only.body;
  EXPECT_EQ(read_only.message(), "forbidden");
  add_app("admin-owned", "deployment-admin");
  // The credential has the write operation and names the App's stored owner, yet it is refused:
  // being called "deployment-admin" in a credential does not give the admin key's rights.
  const Answer spoofed = call("POST", "/v1/apps/admin-owned/deployments/development/agent-gateway-enrollments",
                              std::nullopt, credential("deployment-admin", {DeploymentOperation::project_write}));
  EXPECT_EQ(spoofed.status, 403) << spoofed.body;

  const Answer bad_name = call("POST", "/v1/apps/local-app/deployments/Bad--Name/agent-gateway-enrollments");
  EXPECT_EQ(bad_name.status, 400) << bad_name.body;
  EXPECT_EQ(bad_name.message(), "slug must contain 3-64 lowercase letters, numbers, or single hyphens");
  // The second nullopt sends no credential, while leaving the argument out uses the admin key. The
  // App does not exist, and still the answer is 401 and not 404: a caller without credential does
  // not learn which Apps exist.
  const Answer anonymous = call("POST", "/v1/apps/no-such-app/deployments/development/agent-gateway-enrollments",
                                std::nullopt, std::nullopt);
  EXPECT_EQ(anonymous.status, 401) << anonymous.body;
  EXPECT_EQ(anonymous.message(), "authentication required");
  const Answer unknown = call("POST", "/v1/apps/no-such-app/deployments/development/agent-gateway-enrollments");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
}

TEST_P(GatewayEnrollmentRoutes, AGatewayEnrollsWithAFreshTokenAndReturnsWithItsDeviceToken) {
  const Answer issued = call("POST", kLocalEnrollments);
  ASSERT_EQ(issued.status, 201) << issued.body;
  const std::string url = "ws://127.0.0.1:" + std::to_string(port_) + "/v1/agent-gateway/connect";
  const gateway::MachineIdentity identity = gateway::MachineIdentity::generate().value();
  std::string device_token;
  {
    // The block ends the first session before the second one begins, and only the device token and
    // the identity are carried over.
    SignedGateway gateway(io_.executor(), url, identity);
    gateway.hello(std::nullopt, issued.json.value("enrollmentToken", ""));
    const Json welcome = gateway.welcome();
    ASSERT_TRUE(welcome.is_object());
    device_token = welcome["auth"].value("deviceToken", "");
    EXPECT_EQ(device_token.size(), 72u);
    EXPECT_EQ(welcome["auth"]["generation"], 1);
    gateway.client.close();
  }
  SignedGateway again(io_.executor(), url, identity);
  again.hello(device_token, std::nullopt);
  const Json welcome = again.welcome();
  ASSERT_TRUE(welcome.is_object());
  EXPECT_EQ(welcome["auth"]["deviceToken"], device_token);  // the presented one: nothing new was issued
  EXPECT_EQ(welcome["auth"]["generation"], 1);
  again.client.close();

  static constexpr sql::Statement q =
      sql::Statement::both("SELECT consumed_at FROM agent_gateway_enrollments WHERE id = $1");
  // The outer result tells whether the query succeeded, the inner optional whether the column is
  // set. Both are checked, since a null consumed_at is also a successful read.
  auto consumed = io_.run(db_->pool().fetch_one<std::optional<Timestamp>>(q, id_of(issued)));
  ASSERT_TRUE(consumed.has_value());
  EXPECT_TRUE(consumed->has_value());
}

// Each test above runs once per dialect, and the name function labels the two runs.
INSTANTIATE_TEST_SUITE_P(Dialects, GatewayEnrollmentRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace gateway_enrollment_routes_test
}  // namespace wexo::cli
