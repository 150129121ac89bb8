// The local App opener, the access-token exchange, the removal of a gateway from a deployment and
// the distributions list, through the built program on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/uuid.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/gateway_rows.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/fake_access_token_authority.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::cli {
namespace local_access_routes_test {

using namespace std::chrono_literals;
using server::auth::DeploymentOperation;

// Sends requests to a running Server and looks into its database for what the answers do not show,
// such as ownership or rows that must survive. Three fixtures start it differently through
// prepare_home: with a fake token authority, without any authority, and in self-hosted mode.
// Within a test the steps build on each other, so moving one changes what later ones find. kPepper
// goes both into the Server's environment and into the gateway credentials seeded directly, so the
// two agree.
constexpr std::string_view kPepper = "local-access-pepper-0123456789";
// A plain C string, because it is appended with + to the string from origin(), which a string_view
// does not allow before C++26.
constexpr const char* kOpen = "/v1/local/apps/open";

class LocalAccessRoutes : public wexo::testing::ServerProgramTest {
 protected:
  LocalAccessRoutes() : ServerProgramTest("local-access-admin-key-0123456789", "dep_local_access") {}

  // Reads authority_, a member of this class, so it may run only after construction. A call from
  // the base constructor would not reach this override anyway.
  void prepare_home() override {
    home_.env().set("WEXO_API_KEY_PEPPER", std::string(kPepper));
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", authority_.url());
  }

  // Records a failure without stopping the test and returns -1, so a caller that depends on the
  // statement has to look at the result.
  template <typename... A>
  std::int64_t exec(const sql::Statement& statement, const A&... args) {
    auto done = io_.run(db_->pool().execute(statement, args...));
    EXPECT_TRUE(done.has_value()) << done.error().debug();
    return done ? *done : -1;
  }
  // Throws when no row can be had, since it must return a T and cannot use a fatal assertion.
  template <typename T, typename... A>
  T one(const sql::Statement& statement, const A&... args) {
    auto row = io_.run(db_->pool().fetch_one<T>(statement, args...));
    if (!row) throw std::runtime_error("fetch_one: " + row.error().message);
    return std::move(row).value();
  }
  // An active authorization of the gateway, owned by `owner` when given.
  void authorize_gateway(const std::string& gateway_id, std::optional<std::string> owner) {
    // A fresh machine for each call, so one test can authorize several gateways without clashing
    // ids or keys.
    const std::string machine = "machine-" + Uuid::new_v4().to_simple_string();
    static constexpr sql::Statement insert_machine =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    // The machine row goes in first, because the authorization made next refers to it by id.
    exec(insert_machine, machine, "key-" + machine);
    auto made = io_.run(db_->create_gateway_authorization(gateway_id, machine, std::move(owner),
                                                          server::auth::issue_gateway_credential(kPepper)));
    if (!made) throw std::runtime_error("create_gateway_authorization: " + made.error().debug());
  }
  // The raw answer to a request written by hand (for Host headers the client does not let through).
  std::string raw_open(const std::string& host, const std::string& body) {
    wexo::testing::RawConnection connection = wexo::testing::RawConnection::connect(port_);
    // Connection: close matters here: the Server ends the connection after its answer, and
    // wait_closed below relies on that to know the answer is complete. Content-Length is computed
    // from the body, so any body can be passed.
    connection.send_all("POST /v1/local/apps/open HTTP/1.1\r\nHost: " + host +
                        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string read;
    // Collects everything received until the Server closes, waiting at most ten seconds. The
    // callers look only at how the status line starts.
    connection.wait_closed(10s, &read);
    return read;
  }
  // Takes the id from the database but the App from the API as the admin, so gatewayId is what a
  // client would see. It is read anew on each call, which lets a test compare before and after a
  // change.
  Json app_view(const std::string& slug) {
    auto app = io_.run(db_->get_project_by_slug(slug));
    if (!app) throw std::runtime_error("no app " + slug);
    const Answer got = call("GET", "/v1/apps/" + app->id.to_string());
    return got.json["app"];
  }

  // Built on the base's io_. Base members are constructed before this one and destroyed after it,
  // so io_ outlives the authority.
  wexo::testing::FakeAccessTokenAuthority authority_{io_};
};

// Covers the opener from creation to refusal. The requests carry no credential; the refusals at
// the end depend on the Origin and Host headers instead.
TEST_P(LocalAccessRoutes, TheLocalOpenerCreatesAndReopensApps) {
  // The blanks around the name are trimmed before use, giving the name "Demo" and the slug "demo".
  const Answer created = call("POST", kOpen, R"({"name":" Demo "})", std::nullopt);
  ASSERT_EQ(created.status, 201) << created.body;
  const Json& app = created.json["app"];
  EXPECT_EQ(app["slug"], "demo");
  EXPECT_EQ(app["name"], "Demo");
  EXPECT_EQ(app["description"], "Created by a local Wexo SDK project");
  EXPECT_EQ(app["gatewayId"], "");
  EXPECT_EQ(app["bindingIds"], Json::array());
  // There was no caller identity to record, so the App has no owner.
  EXPECT_FALSE(io_.run(db_->get_project_by_slug("demo"))->owner_user_id.has_value());

  // A name never reopens an App: "Demo" meets the one made from " Demo " and is a conflict. Only
  // appId leads back to it.
  const Answer again = call("POST", kOpen, R"({"name":"Demo"})", std::nullopt);
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(again.message(), "resource already exists");
  // With a known appId the name is ignored: the answer is 200 and the same App as first created,
  // not one called "Other name".
  const Answer reopened =
      call("POST", kOpen, R"({"appId":")" + app.value("appId", "") + R"(","name":"Other name"})", std::nullopt);
  ASSERT_EQ(reopened.status, 200) << reopened.body;
  EXPECT_EQ(reopened.json["app"], app);
  // An unknown appId is neither an error nor taken over. A new App is made under an id of the
  // Server's choosing.
  const Answer unknown_id = call("POST", kOpen, R"({"appId":"wexo_app_nothing","name":"Fresh"})", std::nullopt);
  ASSERT_EQ(unknown_id.status, 201) << unknown_id.body;
  EXPECT_NE(unknown_id.json["app"]["appId"], "wexo_app_nothing");

  // 128 characters is the upper limit; 129 is the first refused case in the loop below.
  const Answer longest = call("POST", kOpen, R"({"name":")" + std::string(128, 'n') + "\"}", std::nullopt);
  EXPECT_EQ(longest.status, 201) << longest.body;
  // No character of this name can go into a slug, so the slug falls back to "project-" and eight
  // hex digits.
  const Answer punctuation = call("POST", kOpen, R"({"name":"!!!"})", std::nullopt);
  ASSERT_EQ(punctuation.status, 201) << punctuation.body;
  EXPECT_TRUE(std::regex_match(punctuation.json["app"].value("slug", ""), std::regex("^project-[0-9a-f]{8}$")));

  for (const std::string& body : {R"({"name":")" + std::string(129, 'n') + "\"}", std::string(R"({"name":"   "})"),
                                  std::string(R"({"name":"a\u0000b"})")}) {
    const Answer refused = call("POST", kOpen, body, std::nullopt);
    EXPECT_EQ(refused.status, 400) << body << " " << refused.body;
    EXPECT_EQ(refused.message(), "invalid name");
  }
  // An unknown field or a missing name is a wrong shape and gives 422, while a well-formed body
  // with a bad name gives 400.
  EXPECT_EQ(call("POST", kOpen, R"({"name":"X","other":1})", std::nullopt).status, 422);
  EXPECT_EQ(call("POST", kOpen, R"({"appId":"x"})", std::nullopt).status, 422);

  // Only this listener's own origin and host names.
  const Answer foreign = call_program(io_, client_, "POST", origin() + kOpen, std::string(R"({"name":"Foreign"})"),
                                      std::nullopt, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403) << foreign.body;
  EXPECT_EQ(foreign.message(), "forbidden");
  // The same kind of request with the listener's own origin passes, so it was the foreign value
  // that was refused and not the presence of the header.
  const Answer same_origin = call_program(io_, client_, "POST", origin() + kOpen, std::string(R"({"name":"Same"})"),
                                          std::nullopt, {{"Origin", origin()}});
  EXPECT_EQ(same_origin.status, 201) << same_origin.body;
  const std::string port = std::to_string(port_);
  // Host name and port must both fit: a foreign name fails with or without the right port, and
  // localhost fails with port 1 but passes with the real one.
  EXPECT_TRUE(raw_open("evil.example", R"({"name":"Evil"})").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(raw_open("evil.example:" + port, R"({"name":"Evil"})").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(raw_open("localhost:1", R"({"name":"Evil"})").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(raw_open("localhost:" + port, R"({"name":"Via localhost"})").starts_with("HTTP/1.1 201"));
  // The refused raw requests all used the name "Evil", so this one lookup shows that none of them
  // created an App.
  EXPECT_FALSE(io_.run(db_->get_project_by_slug("evil")).has_value());
}

// One successful exchange is followed through to the management API, then the authority's replies
// are varied, and last come headers that must never reach the authority.
TEST_P(LocalAccessRoutes, TheExchangeTradesAnAccessTokenForACredential) {
  authority_.grant("user-1", R"(["project:write"])");
  // Taken before the request, so the Server's own clock reading cannot be earlier and the lower
  // bound below holds.
  const auto before = std::chrono::system_clock::now();
  // The extra blanks are deliberate input: the authority must receive exactly "Bearer
  // access-token", as checked below.
  const Answer exchanged = call("POST", "/v1/auth/exchange", std::nullopt, "Bearer  access-token ");
  ASSERT_EQ(exchanged.status, 200) << exchanged.body;
  EXPECT_TRUE(exchanged.body.starts_with("{\"credential\":")) << exchanged.body;
  EXPECT_EQ(exchanged.json.size(), 2u);
  // A missing expiresAt becomes 0, which passes the whole-second check but fails the lower bound.
  const std::uint64_t expires_ms = exchanged.json.value("expiresAt", std::uint64_t{0});
  EXPECT_EQ(expires_ms % 1000, 0u);
  const auto before_ms = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  // The expiry lies 300 seconds ahead, counted in whole seconds. With before_ms = 1700000000900
  // the bounds are 1700000300000 and 1700000302900, which leaves about two seconds for the
  // exchange itself.
  EXPECT_GE(static_cast<std::int64_t>(expires_ms), (before_ms / 1000 + 300) * 1000);
  EXPECT_LE(static_cast<std::int64_t>(expires_ms), before_ms + 302'000);
  const auto requests = authority_.requests();
  // One exchange asks the authority exactly once. Fatal, because the next line reads the first
  // request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.get("authorization"), "Bearer access-token");
  // The credential opens the management API as its subject.
  add_app("users-app", "user-1");
  const Answer apps = call("GET", "/v1/apps", std::nullopt, "Bearer " + exchanged.json.value("credential", ""));
  ASSERT_EQ(apps.status, 200) << apps.body;
  // The App belongs to user-1, the subject the authority named, which is how the credential comes
  // to see it.
  ASSERT_EQ(apps.json["apps"].size(), 1u);
  EXPECT_EQ(apps.json["apps"][0]["slug"], "users-app");

  struct Case {
    std::string name;
    int authority_status;
    std::string authority_body;
    int status;
  };
  // `operations` goes in unquoted, so it must be the text of a JSON array.
  const auto grant = [](const std::string& subject, const std::string& operations) {
    return "{\"subject\":\"" + subject + "\",\"isAuthorized\":true,\"allowedOperations\":" + operations + "}";
  };
  // The first case lacks a project operation. The next two have project:write and fail on the
  // subject alone. The authority's own 401 and 403 are passed on, while its 500 becomes 503, so a
  // caller can tell a refusal from an outage.
  const std::vector<Case> cases = {
      {"deployment only", 200, grant("user-1", R"(["deployment:read","deployment:write"])"), 403},
      {"admin subject", 200, grant("deployment-admin", R"(["project:write"])"), 403},
      {"guest subject", 200, grant("guest:abc", R"(["project:write"])"), 403},
      {"not authorised", 200, R"({"isAuthorized":false})", 403},
      {"authority 401", 401, "{}", 401},
      {"authority 403", 403, "{}", 403},
      {"authority 500", 500, "{}", 503},
  };
  for (const Case& c : cases) {
    authority_.reply(c.authority_status, c.authority_body);
    const Answer answer = call("POST", "/v1/auth/exchange", std::nullopt, "Bearer access-token");
    EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body;
    if (c.status == 503) {
      EXPECT_EQ(answer.message(), "deployment authority is temporarily unavailable");
    }
  }
  // The count is kept to show that the headers below are turned away before the authority is
  // asked: lower-case scheme, blank token, other scheme and no header.
  const std::size_t asked = authority_.requests().size();
  for (const std::optional<std::string>& header :
       {std::optional<std::string>("bearer access-token"), std::optional<std::string>("Bearer   "),
        std::optional<std::string>("Wexo access-token"), std::optional<std::string>()}) {
    EXPECT_EQ(call("POST", "/v1/auth/exchange", std::nullopt, header).status, 401) << header.value_or("<none>");
  }
  EXPECT_EQ(authority_.requests().size(), asked);
}

// Follows assignments on two deployments through refusals and removals. The primary one,
// development, decides the App's gatewayId, and staging serves to show what does not affect it.
TEST_P(LocalAccessRoutes, RemovingAGatewayFromADeployment) {
  const server::db::ProjectRecord demo = add_app("demo", "owner-1");
  const std::string owned = "gateway-owned-" + Uuid::new_v4().to_simple_string();
  const std::string second = "gateway-second-" + Uuid::new_v4().to_simple_string();
  const std::string ownerless = "gateway-ownerless-" + Uuid::new_v4().to_simple_string();
  const std::string revoked = "gateway-revoked-" + Uuid::new_v4().to_simple_string();
  authorize_gateway(owned, "owner-1");
  authorize_gateway(second, "owner-1");
  authorize_gateway(ownerless, std::nullopt);
  authorize_gateway(revoked, "owner-1");
  // Only staging has to be made; development already exists once the App does.
  ASSERT_EQ(call("POST", "/v1/apps/demo/deployments", R"({"name":"staging"})").status, 201);
  const std::string base = "/v1/apps/demo/deployments/";
  ASSERT_EQ(call("POST", base + "development/agent-gateways/" + owned).status, 200);
  ASSERT_EQ(call("POST", base + "staging/agent-gateways/" + second).status, 200);
  // Names the gateway on development, although the one on staging was assigned later.
  EXPECT_EQ(app_view("demo")["gatewayId"], owned);

  const std::string owner = credential("owner-1", {DeploymentOperation::project_write});
  // No credential: 401 before the App is looked up.
  EXPECT_EQ(
      call("DELETE", "/v1/apps/nothing/deployments/development/agent-gateways/x", std::nullopt, std::nullopt).status,
      401);
  EXPECT_EQ(call("DELETE", "/v1/apps/nothing/deployments/development/agent-gateways/x").status, 404);
  // The refusals that follow all leave `second` on staging. The 204 further down proves it, since
  // removing a gateway that is not there answers 404.
  EXPECT_EQ(call("DELETE", base + "staging/agent-gateways/" + second, std::nullopt,
                 credential("owner-2", {DeploymentOperation::project_write}))
                .status,
            403);
  // The right owner with a credential that can only read: ownership alone is not enough to remove.
  EXPECT_EQ(call("DELETE", base + "staging/agent-gateways/" + second, std::nullopt,
                 credential("owner-1", {DeploymentOperation::project_read}))
                .status,
            403);
  // A name that breaks the naming rules is 400, whereas a valid name without a deployment, like
  // production, is 404.
  EXPECT_EQ(call("DELETE", base + "Bad--Name/agent-gateways/" + second).status, 400);
  EXPECT_EQ(call("DELETE", base + "production/agent-gateways/" + second).status, 404);
  EXPECT_EQ(call("DELETE", base + "staging/agent-gateways/gateway-unknown").status, 404);
  // On development, not on staging: 404 and the assignment stays.
  EXPECT_EQ(call("DELETE", base + "staging/agent-gateways/" + owned).status, 404);

  // A removal from staging leaves the App's gateway; the apply state stays.
  const Uuid staging = io_.run(db_->get_deployment_by_name(demo.id, "staging"))->id;
  // The row is written directly, so that there is an apply state for the removal to leave behind.
  static constexpr sql::Statement apply = sql::Statement::both(
      "INSERT INTO runtime_deployment_apply_states (deployment_id, gateway_id, release_version, content_hash) "
      "VALUES ($1, $2, 1, 'sha256:00')");
  exec(apply, staging, second);
  // The deployment name is matched without regard to case: STAGING reaches the deployment created
  // as staging.
  const Answer removed = call("DELETE", base + "STAGING/agent-gateways/" + second, std::nullopt, owner);
  EXPECT_EQ(removed.status, 204) << removed.body;
  EXPECT_TRUE(removed.body.empty());
  // The lower-case path now finds nothing to remove, so both spellings mean the same deployment
  // and a repeated removal is 404.
  EXPECT_EQ(call("DELETE", base + "staging/agent-gateways/" + second, std::nullopt, owner).status, 404);
  EXPECT_EQ(app_view("demo")["gatewayId"], owned);
  static constexpr sql::Statement applied =
      sql::Statement::both("SELECT COUNT(*) FROM runtime_deployment_apply_states WHERE gateway_id = $1");
  EXPECT_EQ(one<std::int64_t>(applied, second), 1);

  // The App's own gateway off the primary deployment: the App names none.
  EXPECT_EQ(call("DELETE", base + "development/agent-gateways/" + owned, std::nullopt, owner).status, 204);
  EXPECT_EQ(app_view("demo")["gatewayId"], "");
  EXPECT_EQ(call("DELETE", base + "development/agent-gateways/" + owned, std::nullopt, owner).status, 404);

  // Two on development: removing the App's gateway hands the role to the one that remains.
  ASSERT_EQ(call("POST", base + "development/agent-gateways/" + second).status, 200);
  // Assigned after `second`, and the App now names this one: on development the latest assignment
  // takes over the role.
  ASSERT_EQ(call("POST", base + "development/agent-gateways/" + owned).status, 200);
  EXPECT_EQ(app_view("demo")["gatewayId"], owned);
  EXPECT_EQ(call("DELETE", base + "development/agent-gateways/" + owned).status, 204);
  EXPECT_EQ(app_view("demo")["gatewayId"], second);

  // An ownerless gateway: the admin key only. A revoked one: nobody, and it stays assigned.
  ASSERT_EQ(call("POST", base + "staging/agent-gateways/" + ownerless).status, 200);
  // The caller owns the App and may write to it, but that does not extend to a gateway nobody
  // owns.
  EXPECT_EQ(call("DELETE", base + "staging/agent-gateways/" + ownerless, std::nullopt, owner).status, 403);
  EXPECT_EQ(call("DELETE", base + "staging/agent-gateways/" + ownerless).status, 204);
  // Assigned while its authorization is still active and revoked afterwards, so the DELETE meets a
  // revoked gateway that really is on the deployment.
  ASSERT_EQ(call("POST", base + "staging/agent-gateways/" + revoked).status, 200);
  // Needs a text per dialect because the clock functions differ: SQLite formats a UTC string with
  // strftime, PostgreSQL has NOW().
  static constexpr sql::Statement revoke{
      .sqlite =
          "UPDATE agent_gateway_authorizations SET status = 'revoked', "
          "revoked_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE gateway_id = $1",
      .postgres =
          "UPDATE agent_gateway_authorizations SET status = 'revoked', revoked_at = NOW() WHERE gateway_id = $1"};
  exec(revoke, revoked);
  // Even the admin key is refused here, unlike in the ownerless case just before.
  EXPECT_EQ(call("DELETE", base + "staging/agent-gateways/" + revoked).status, 403);
  EXPECT_EQ(call("DELETE", base + "staging/agent-gateways/" + revoked, std::nullopt, owner).status, 403);
  auto still = io_.run(db_->list_deployment_gateway_ids(staging));
  ASSERT_TRUE(still.has_value());
  // The exact list also confirms that `second` and `ownerless` really left staging.
  EXPECT_EQ(*still, std::vector<std::string>{revoked});
}

// Only two distributions are inserted but three are listed, because the App brings one of its own.
TEST_P(LocalAccessRoutes, TheDistributionsOfAnAppNewestFirst) {
  const server::db::ProjectRecord demo = add_app("demo", "owner-1");
  const Uuid development = io_.run(db_->get_deployment_by_name(demo.id, "development"))->id;
  // max_gateways is the literal 5, so the placeholders skip it: $6 is the status, $7 the creation
  // time and $8 the revocation time.
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO runtime_distributions (id, project_id, deployment_id, name, public_id, status, max_gateways, "
      "created_at, revoked_at) VALUES ($1, $2, $3, $4, $5, $6, 5, $7, $8)");
  const Uuid kiosk = Uuid::new_v4();
  const Uuid retired = Uuid::new_v4();
  const Timestamp now = std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now());
  // Dated a minute ahead, and the next one a minute back, so the App's own entry, made moments
  // ago, must land between them. Insertion order would not give that list. The empty optional
  // stores no revocation time.
  exec(insert, kiosk, demo.id, development, std::string("Kiosk"), "pub-" + kiosk.to_string(), std::string("active"),
       from_unix_ms(to_unix_ms(now) + 60'000), std::optional<Timestamp>());
  exec(insert, retired, demo.id, development, std::string("Retired"), "pub-" + retired.to_string(),
       std::string("revoked"), from_unix_ms(to_unix_ms(now) - 60'000),
       std::optional<Timestamp>(from_unix_ms(to_unix_ms(now))));

  const Answer listed = call("GET", "/v1/apps/demo/runtime-distributions", std::nullopt,
                             credential("owner-1", {DeploymentOperation::project_read}));
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json.size(), 1u);
  const Json& items = listed.json["distributions"];
  // Fatal, since the checks below index up to entry 2.
  ASSERT_EQ(items.size(), 3u) << listed.body;
  EXPECT_EQ(items[0]["name"], "Kiosk");
  EXPECT_EQ(items[1]["name"], "App registration");
  // The App's own entry uses the App's id as its public id and allows 1000 gateways, where the
  // inserted ones allow 5.
  EXPECT_EQ(items[1]["publicId"], demo.app_id);
  EXPECT_EQ(items[1]["maxGateways"], 1000);
  EXPECT_TRUE(items[1]["revokedAt"].is_null());
  EXPECT_EQ(items[1]["status"], "active");
  EXPECT_EQ(items[2]["name"], "Retired");
  EXPECT_EQ(items[2]["status"], "revoked");
  // A revoked distribution stays in the list with its time, so clients must look at status or
  // revokedAt, not at presence.
  EXPECT_TRUE(items[2]["revokedAt"].is_string());
  EXPECT_EQ(items[0]["projectId"], demo.id.to_string());
  EXPECT_EQ(items[0]["deploymentId"], development.to_string());

  EXPECT_EQ(call("GET", "/v1/apps/demo/runtime-distributions").status, 200);
  EXPECT_EQ(call("GET", "/v1/apps/demo/runtime-distributions", std::nullopt,
                 credential("owner-2", {DeploymentOperation::project_read}))
                .status,
            403);
  // The missing credential is noticed before the missing App: 401 here, and 404 for the admin on
  // the same path.
  EXPECT_EQ(call("GET", "/v1/apps/nothing/runtime-distributions", std::nullopt, std::nullopt).status, 401);
  EXPECT_EQ(call("GET", "/v1/apps/nothing/runtime-distributions").status, 404);
}

INSTANTIATE_TEST_SUITE_P(Dialects, LocalAccessRoutes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

// A Server without an access-token authority: no guest Apps and no exchange, with nothing touched.
class NoAuthorityRoutes : public wexo::testing::ServerProgramTest {
 protected:
  NoAuthorityRoutes() : ServerProgramTest("no-authority-admin-key-0123456789", "dep_no_authority") {}
  void prepare_home() override {
    // Both variables are given std::nullopt in place of a value, so the Server starts with neither
    // an authority URL nor a deployment id.
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", std::nullopt);
    home_.env().set("WEXO_DEPLOYMENT_ID", std::nullopt);
  }
};

TEST_P(NoAuthorityRoutes, GuestAndExchangeRoutesAreForbidden) {
  // Apps are compared before and after, so the check does not depend on how many exist at the
  // start. The guest table must simply be empty.
  static constexpr sql::Statement count_apps = sql::Statement::both("SELECT COUNT(*) FROM projects");
  const auto apps_before = io_.run(db_->pool().fetch_one<std::int64_t>(count_apps));
  ASSERT_TRUE(apps_before.has_value());
  const Answer bootstrap = call("POST", "/v1/guest/bootstrap", std::nullopt, "Bearer wexo_gc_anything");
  EXPECT_EQ(bootstrap.status, 403) << bootstrap.body;
  EXPECT_EQ(bootstrap.message(), "forbidden");
  // Refused before the header is read.
  EXPECT_EQ(call("POST", "/v1/guest/bootstrap", std::nullopt, std::nullopt).status, 403);
  EXPECT_EQ(*io_.run(db_->pool().fetch_one<std::int64_t>(count_apps)), *apps_before);
  static constexpr sql::Statement count_guests = sql::Statement::both("SELECT COUNT(*) FROM guest_projects");
  EXPECT_EQ(*io_.run(db_->pool().fetch_one<std::int64_t>(count_guests)), 0);

  const Answer exchange = call("POST", "/v1/auth/exchange", std::nullopt, "Bearer access-token");
  EXPECT_EQ(exchange.status, 403) << exchange.body;
  // The exchange checks in the opposite order to the bootstrap: the header comes first, so a
  // missing one is 401 even though the exchange is forbidden here.
  EXPECT_EQ(call("POST", "/v1/auth/exchange", std::nullopt, std::nullopt).status, 401);
}

INSTANTIATE_TEST_SUITE_P(Dialects, NoAuthorityRoutes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

// A self-hosted Server refuses the credential-free opener, whatever the request.
class SelfHostedOpener : public wexo::testing::ServerProgramTest {
 protected:
  SelfHostedOpener() : ServerProgramTest("self-hosted-admin-key-0123456789", "dep_self_hosted") {}
  void prepare_home() override {
    // LocalAccessRoutes does not set this mode, and there the opener answers 201 to the same kind
    // of request.
    home_.env().set("WEXO_DEPLOYMENT_MODE", "self-hosted");
    home_.env().set("WEXO_API_KEY_PEPPER", std::string(kPepper));
    home_.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "self-hosted-bootstrap-token-0123456789");
    home_.env().set("WEXO_PROVIDER_SECRET_KEY", "self-hosted-provider-secret-0123456789");
  }
};

// The body below is one that creates the App "demo" in LocalAccessRoutes, so the 403 is due to how
// the Server is set up and not to the request.
TEST_P(SelfHostedOpener, RefusesEveryWellFormedRequest) {
  const Answer refused = call("POST", kOpen, R"({"name":"Demo"})", std::nullopt);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.message(), "forbidden");
  // Looks for the slug the name would have given, to show that the refusal came before anything
  // was stored.
  EXPECT_FALSE(io_.run(db_->get_project_by_slug("demo")).has_value());
  // The body is read first.
  EXPECT_EQ(call("POST", kOpen, "not json", std::nullopt).status, 400);
}

// Runs on SQLite only, unlike the two suites above.
INSTANTIATE_TEST_SUITE_P(Dialects, SelfHostedOpener, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

}  // namespace local_access_routes_test
}  // namespace wexo::cli
