// Guest Apps through the built program on SQLite and PostgreSQL: the bootstrap of a gateway with its
// device token (reply, key, expiry, repeat, purge, capacity), the guest key's enrollment route, and
// the claim that hands the App and its gateway records to a user.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "common/time/rfc3339.hpp"
#include "common/uuid.hpp"
#include "server/auth/api_key.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/gateway_rows.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/support/fake_access_token_authority.hpp"

namespace wexo::cli {
namespace guest_routes_test {

using namespace std::chrono_literals;
using server::auth::DeploymentOperation;

// The tests and the program have to share this value. prepare_home hands it to the server, and the
// tests issue credentials and derive expected claim tokens and keys with it, so a differing pepper
// would make those comparisons fail.
constexpr std::string_view kPepper = "guest-routes-pepper-0123456789";
constexpr const char* kBootstrap = "/v1/guest/bootstrap";
constexpr const char* kGuestEnrollments = "/v1/guest/agent-gateway-enrollments";
constexpr const char* kClaim = "/v1/guest/claim";

// Calls go through the program's HTTP routes, while the helpers work on the same database
// directly. That lets a test set up states such as an expiry or a foreign owner, and read back
// columns that no reply shows. The test parameter is the SQL dialect.
class GuestRoutes : public wexo::testing::ServerProgramTest {
 protected:
  GuestRoutes() : ServerProgramTest("guest-routes-admin-key-0123456789", "dep_guest_routes") {}

  // Reads authority_, which is constructed after the base part, so this hook must run on the
  // complete fixture and not from the base constructor.
  void prepare_home() override {
    home_.env().set("WEXO_API_KEY_PEPPER", std::string(kPepper));
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", authority_.url());
  }

  // Returns the statement's row count, which callers compare with the number they expect. A
  // database error records a test failure and yields -1, so callers that ignore the result still
  // fail, and no count check can pass by accident.
  template <typename... A>
  std::int64_t exec(const sql::Statement& statement, const A&... args) {
    auto done = io_.run(db_->pool().execute(statement, args...));
    EXPECT_TRUE(done.has_value()) << done.error().debug();
    return done ? *done : -1;
  }
  // Throws instead of using an expectation because it must return a T and has none to give on an
  // error. GoogleTest reports the exception as a failure of the running test.
  template <typename T, typename... A>
  T one(const sql::Statement& statement, const A&... args) {
    auto row = io_.run(db_->pool().fetch_one<T>(statement, args...));
    if (!row) throw std::runtime_error("fetch_one: " + row.error().message);
    return std::move(row).value();
  }

  // A machine with an active authorization of `gateway_id` (no owner unless given): its device token.
  std::string authorize_gateway(const std::string& gateway_id, std::optional<std::string> owner = std::nullopt) {
    const std::string machine = "machine-" + Uuid::new_v4().to_simple_string();
    static constexpr sql::Statement insert_machine =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    exec(insert_machine, machine, "key-" + machine);
    // Issued with the server's own pepper, so that the program can recognise the token when it
    // arrives in a header.
    server::db::IssuedGatewayCredential issued = server::auth::issue_gateway_credential(kPepper);
    // Copied before the credential is moved into the database call, since the callers need the
    // plain token afterwards.
    std::string token = issued.token;
    auto made = io_.run(db_->create_gateway_authorization(gateway_id, machine, std::move(owner), std::move(issued)));
    if (!made) throw std::runtime_error("create_gateway_authorization: " + made.error().debug());
    return token;
  }
  // Sends no body: the device token in the header is the whole input of the route.
  Answer bootstrap(const std::string& token) { return call("POST", kBootstrap, std::nullopt, "Bearer " + token); }

  // An empty result means the column is NULL, so the App has no owner. A failed fetch throws in
  // one() and can't be mistaken for that.
  std::optional<std::string> owner_of_app(const Uuid& id) {
    static constexpr sql::Statement q = sql::Statement::both("SELECT owner_user_id FROM projects WHERE id = $1");
    return one<std::optional<std::string>>(q, id);
  }
  // Moves the stored expiry into the past instead of waiting for it: 1'000'000 ms is 1000 s after
  // the epoch, 1970-01-01T00:16:40Z. The row count of 1 proves that the App had a guest row to
  // expire.
  void expire_guest(const Uuid& id) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE guest_projects SET expires_at = $2 WHERE project_id = $1");
    EXPECT_EQ(exec(q, id, from_unix_ms(1'000'000)), 1);
  }
  // Callers check the status first, as a refusal has no app object to read. An id that is absent
  // or doesn't parse gives the nil UUID, which then matches no App in the later lookups.
  static Uuid app_id(const Answer& answer) { return Uuid::parse(answer.json["app"].value("id", "")).value_or(Uuid{}); }

  // Built on the base's io_, which exists before this member is constructed and outlives it,
  // because derived members are destroyed before the base part.
  wexo::testing::FakeAccessTokenAuthority authority_{io_};
};

// Follows one gateway through a first bootstrap, a repeat, and a repeat after its key was revoked,
// comparing each reply with the stored rows and with values derived here from the token.
TEST_P(GuestRoutes, BootstrapCreatesTheGuestAppAndRepeatsIt) {
  const std::string gateway_id = "gateway-" + Uuid::new_v4().to_simple_string();
  const std::string token = authorize_gateway(gateway_id);
  // Taken before the call, so it is a lower bound for the moment from which the server counts the
  // expiry.
  const Timestamp before = std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now());
  const Answer first = bootstrap(token);
  ASSERT_EQ(first.status, 201) << first.body;

  // Keys in byte order, at both levels.
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"apiKey", "app", "claimToken", "deployment", "endpointPath", "expiresAt"}));
  // Searches the raw body because a parsed object need not keep the order in which the keys were
  // sent. The first "id" in the text is the App's, since "app" precedes "deployment".
  EXPECT_LT(first.body.find("\"appId\""), first.body.find("\"id\""));
  EXPECT_LT(first.body.find("\"id\""), first.body.find("\"slug\""));
  EXPECT_EQ(first.json["app"].size(), 3u);

  // The slug depends on the gateway id alone: the first 8 bytes of its SHA-256 become 16 hex
  // digits after "guest-", 22 characters in all. A gateway whose App is replaced therefore gets
  // the same slug and endpoint path again.
  const crypto::Sha256Digest digest = crypto::sha256(as_bytes(gateway_id));
  const std::string slug = "guest-" + server::auth::hex_lower(ByteView(digest.data(), 8));
  EXPECT_EQ(first.json["app"]["slug"], slug);
  EXPECT_EQ(first.json["endpointPath"], "/" + slug + "/v1");
  const std::string api_key = first.json.value("apiKey", "");
  EXPECT_TRUE(std::regex_match(api_key, std::regex("^wexo_pk_[0-9a-f]{64}$"))) << api_key;
  const std::string claim_token = first.json.value("claimToken", "");
  // Derived from the device token and the pepper, so a repeated bootstrap can return the same
  // claim token, and a rotated device token leads to a different one.
  EXPECT_EQ(claim_token, server::auth::derive_guest_claim_token(token, kPepper));

  const std::string expires_text = first.json.value("expiresAt", "");
  const auto expires_at = parse_rfc3339_lenient(expires_text);
  ASSERT_TRUE(expires_at.has_value()) << expires_text;
  // Parsing and formatting again must reproduce the text exactly, which pins the server to this
  // one spelling of the time.
  EXPECT_EQ(format_rfc3339(*expires_at), expires_text);  // no fraction unless it has one
  // 604800 s is 7 days. The lower bound is cut to whole milliseconds, so an expiry kept at that
  // precision doesn't fall just below it.
  EXPECT_GE(*expires_at, from_unix_ms(to_unix_ms(before)) + 604800s);
  // The extra 60 s leaves room for the time between taking `before` and the server's own clock
  // reading.
  EXPECT_LE(*expires_at, before + 604800s + 60s);

  const Uuid id = app_id(first);
  auto app = io_.run(db_->get_project(id));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->name, "Guest app");
  EXPECT_EQ(app->slug, slug);
  EXPECT_EQ(app->gateway_id, gateway_id);
  // A guest App has no owner until it is claimed; the claim tests rely on this NULL.
  EXPECT_FALSE(app->owner_user_id.has_value());
  EXPECT_EQ(first.json["app"]["appId"], app->app_id);
  auto deployment = io_.run(db_->get_deployment_by_name(id, "development"));
  ASSERT_TRUE(deployment.has_value());
  EXPECT_TRUE(deployment->remote_invocation_enabled);
  EXPECT_EQ(first.json["deployment"]["id"], deployment->id.to_string());
  EXPECT_EQ(first.json["deployment"]["name"], "development");

  auto keys_stored = io_.run(db_->list_project_api_keys(id));
  ASSERT_TRUE(keys_stored.has_value());
  ASSERT_EQ(keys_stored->size(), 1u);
  const server::auth::ApiKeyRecord& key = keys_stored->front();
  EXPECT_EQ(key.name, "Guest project key");
  // 18 characters are the 8 of "wexo_pk_" and the first 10 hex digits. The prefix later tells the
  // stored keys apart without their plain text.
  EXPECT_EQ(key.key_prefix, api_key.substr(0, 18));
  EXPECT_EQ(key.permissions,
            (server::auth::ApiKeyPermissions{.chatCompletions = server::auth::EndpointPermission::access,
                                             .embeddings = server::auth::EndpointPermission::access,
                                             .project = server::auth::ResourcePermission::read}));
  EXPECT_FALSE(server::auth::is_selected(key.agent_scope));

  // Again: the same App, expiry, claim token and key, which stays the one key of the App.
  EXPECT_EQ(api_key, server::auth::derive_guest_project_key(token, kPepper));
  const Answer second = bootstrap(token);
  // 200 instead of 201 marks the repeat: the App existed already and nothing was created.
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json["app"], first.json["app"]);
  EXPECT_EQ(second.json["expiresAt"], first.json["expiresAt"]);
  EXPECT_EQ(second.json["claimToken"], first.json["claimToken"]);
  EXPECT_EQ(second.json["deployment"], first.json["deployment"]);
  EXPECT_EQ(second.json["apiKey"], first.json["apiKey"]);
  keys_stored = io_.run(db_->list_project_api_keys(id));
  ASSERT_TRUE(keys_stored.has_value());
  // Still one row, so the repeat returned the existing key and didn't store a second one.
  ASSERT_EQ(keys_stored->size(), 1u);
  EXPECT_FALSE(keys_stored->front().revoked_at);
  // Proves that the key is usable after the repeat, not merely equal in text.
  EXPECT_EQ(call("POST", kGuestEnrollments, std::nullopt, "Bearer " + api_key).status, 201);

  // A revoked key stays revoked, and the credential's bootstraps go on with the next key of its
  // chain, the same one each time.
  static constexpr sql::Statement revoke = sql::Statement::both("UPDATE api_keys SET revoked_at = $2 WHERE id = $1");
  // The time lies in the past (November 2023), so the key counts as revoked at once. The result of
  // 1 confirms that the update hit the stored key.
  EXPECT_EQ(exec(revoke, keys_stored->front().id, from_unix_ms(1'700'000'000'000)), 1);
  const Answer after_revoke = bootstrap(token);
  ASSERT_EQ(after_revoke.status, 200) << after_revoke.body;
  const std::string next_key = after_revoke.json.value("apiKey", "");
  // Each key is derived from the one before it, the device token standing at the start: key 1 =
  // f(token), key 2 = f(key 1). The successor can thus be computed again on each call without
  // keeping its plain text.
  EXPECT_EQ(next_key, server::auth::derive_guest_project_key(api_key, kPepper));
  EXPECT_EQ(after_revoke.json["claimToken"], first.json["claimToken"]);
  // A further bootstrap stays at key 2, because that one is not revoked; the chain moves on at a
  // revocation, not at each call.
  EXPECT_EQ(bootstrap(token).json.value("apiKey", ""), next_key);
  keys_stored = io_.run(db_->list_project_api_keys(id));
  ASSERT_TRUE(keys_stored.has_value());
  // The revoked key's row is kept beside its successor, hence two.
  ASSERT_EQ(keys_stored->size(), 2u);
  for (const auto& k : *keys_stored) {
    // Compares two booleans, so both directions are checked: the old key must have a revocation
    // time and the new one must not.
    EXPECT_EQ(k.revoked_at.has_value(), k.key_prefix == api_key.substr(0, 18)) << k.key_prefix;
  }
  const Answer old_key = call("POST", kGuestEnrollments, std::nullopt, "Bearer " + api_key);
  // A key that was sent properly but is revoked gets 403; the 401s below are for headers without a
  // usable token.
  EXPECT_EQ(old_key.status, 403) << old_key.body;

  // Header forms that carry no usable token.
  for (const std::string& header : {"bearer " + token, std::string("Bearer"), std::string("Bearer    ")}) {
    // The scheme is matched with its exact case, so even a valid token is refused after "bearer".
    const Answer refused = call("POST", kBootstrap, std::nullopt, header);
    EXPECT_EQ(refused.status, 401) << header << " " << refused.body;
  }
  EXPECT_EQ(call("POST", kBootstrap, std::nullopt, std::nullopt).status, 401);
  // A token that is no device token.
  const Answer unknown = bootstrap("wexo_gc_" + Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string());
  // The token has the usual prefix and 64 hex digits, two UUIDs of 32 each, so it is well formed
  // and fails for being unknown: 403, not 401.
  EXPECT_EQ(unknown.status, 403) << unknown.body;
}

// Expired guest Apps are removed during a bootstrap, whichever gateway makes it. The order of
// calls below separates that purge from the creation of the replacement.
TEST_P(GuestRoutes, AnExpiredGuestAppIsPurgedAndAClaimedOneIsNotReplaced) {
  const std::string gateway_id = "gateway-" + Uuid::new_v4().to_simple_string();
  const std::string token = authorize_gateway(gateway_id);
  const Answer first = bootstrap(token);
  ASSERT_EQ(first.status, 201) << first.body;
  const Uuid old_id = app_id(first);
  expire_guest(old_id);
  // The expired App's key no longer enrolls.
  const Answer expired_key = call("POST", kGuestEnrollments, std::nullopt, "Bearer " + first.json.value("apiKey", ""));
  EXPECT_EQ(expired_key.status, 403) << expired_key.body;

  // Any gateway's call purges it.
  const std::string other_token = authorize_gateway("gateway-" + Uuid::new_v4().to_simple_string());
  ASSERT_EQ(bootstrap(other_token).status, 201);
  // Checked before the first gateway calls again; otherwise its own bootstrap could have removed
  // the App, and the purge by a stranger would go unproved.
  EXPECT_FALSE(io_.run(db_->get_project(old_id)).has_value());

  const Answer again = bootstrap(token);
  ASSERT_EQ(again.status, 201) << again.body;
  // A new App, not the old one revived. The slug and claim token below are nevertheless the same,
  // as they derive from the gateway id and the device token, which haven't changed.
  EXPECT_NE(app_id(again), old_id);
  EXPECT_EQ(again.json["app"]["slug"], first.json["app"]["slug"]);
  EXPECT_EQ(again.json["claimToken"], first.json["claimToken"]);

  // Claimed: every later bootstrap of the gateway is refused, and nothing is purged.
  const Answer claimed = call("POST", kClaim, R"({"claimToken":")" + again.json.value("claimToken", "") + "\"}",
                              credential("user-a", {DeploymentOperation::project_write}));
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  // Sets the expiry back after the claim, so that the next bootstrap would purge the App if it
  // looked at the expiry alone.
  expire_guest(app_id(again));
  const Answer after_claim = bootstrap(token);
  EXPECT_EQ(after_claim.status, 409) << after_claim.body;
  EXPECT_EQ(after_claim.message(), "resource already exists");
  // The refused bootstrap must leave the user's App in place, although its guest row is past its
  // expiry.
  EXPECT_TRUE(io_.run(db_->get_project(app_id(again))).has_value());
}

// The holder bootstraps before the table is filled, so that it owns one of the places when the
// limit is reached.
TEST_P(GuestRoutes, TheCapacityRefusesNewcomersOnly) {
  const std::string holder = authorize_gateway("gateway-" + Uuid::new_v4().to_simple_string());
  ASSERT_EQ(bootstrap(holder).status, 201);
  // 9999 more active guest Apps fill the capacity of 10000.
  static constexpr sql::Statement fill_apps{
      .sqlite =
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
          "INSERT INTO projects (id, app_id, slug, name, gateway_id) "
          "SELECT randomblob(16), 'filler-app-' || i, 'filler-' || i, 'Filler', '' FROM n",
      .postgres =
          "INSERT INTO projects (id, app_id, slug, name, gateway_id) "
          "SELECT gen_random_uuid(), 'filler-app-' || i, 'filler-' || i, 'Filler', '' "
          "FROM generate_series(1, 9999) AS i"};
  // Takes the Apps just inserted by their name. Each row gets its own gateway id, such as
  // 'gw-filler-1', and a 32-byte hash; in PostgreSQL two md5 texts of 32 hex digits decode to
  // those 32 bytes. The expiry lies a day ahead, so the purge in the next bootstrap doesn't free
  // these places.
  static constexpr sql::Statement fill_guests{
      .sqlite =
          "INSERT INTO guest_projects (project_id, gateway_id, claim_token_hash, expires_at) "
          "SELECT id, 'gw-' || slug, randomblob(32), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 day') "
          "FROM projects WHERE name = 'Filler'",
      .postgres =
          "INSERT INTO guest_projects (project_id, gateway_id, claim_token_hash, expires_at) "
          "SELECT id, 'gw-' || slug, decode(md5(slug) || md5(app_id), 'hex'), NOW() + INTERVAL '1 day' "
          "FROM projects WHERE name = 'Filler'"};
  // Must run before fill_guests, which selects from the rows inserted here. Both counts are
  // asserted because a shortfall would leave room for the newcomer and make the test meaningless.
  ASSERT_EQ(exec(fill_apps), 9999);
  ASSERT_EQ(exec(fill_guests), 9999);

  const Answer newcomer = bootstrap(authorize_gateway("gateway-" + Uuid::new_v4().to_simple_string()));
  EXPECT_EQ(newcomer.status, 409) << newcomer.body;
  EXPECT_EQ(newcomer.message(), "guest app capacity is temporarily unavailable");
  // The holder's App exists already, so its bootstrap needs no new place and succeeds while the
  // capacity is full.
  const Answer returning = bootstrap(holder);
  EXPECT_EQ(returning.status, 200) << returning.body;
}

// Checks which App an enrollment made with the guest key belongs to, then that other credentials,
// and the same key after a claim, are refused.
TEST_P(GuestRoutes, TheGuestKeyEnrollsIntoItsOwnAppOnly) {
  const std::string token = authorize_gateway("gateway-" + Uuid::new_v4().to_simple_string());
  const Answer guest = bootstrap(token);
  ASSERT_EQ(guest.status, 201) << guest.body;
  const Uuid id = app_id(guest);
  const std::string key = guest.json.value("apiKey", "");

  const Answer issued = call("POST", kGuestEnrollments, std::nullopt, "Bearer " + key);
  ASSERT_EQ(issued.status, 201) << issued.body;
  EXPECT_EQ(issued.json["deployment"], "development");
  EXPECT_TRUE(std::regex_match(issued.json.value("enrollmentToken", ""), std::regex("^wexo_en_[0-9a-f]{64}$")));
  // Read from the table to see the owner and the App that were recorded for the enrollment.
  static constexpr sql::Statement owner_q =
      sql::Statement::both("SELECT owner_user_id, project_id FROM agent_gateway_enrollments WHERE id = $1");
  // The tuple's types follow the order of the selected columns. An enrollment id that doesn't
  // parse becomes the nil UUID, which finds no such enrollment.
  const auto [owner, project] =
      one<std::tuple<std::string, Uuid>>(owner_q, Uuid::parse(issued.json.value("enrollmentId", "")).value_or(Uuid{}));
  // With no user yet, the owner is a made-up subject built from the App's id. The claim test uses
  // the same form to prepare records that the claim must take over.
  EXPECT_EQ(owner, "guest:" + id.to_string());
  EXPECT_EQ(project, id);

  // A key of an ordinary App, even with project write.
  const server::db::ProjectRecord ordinary = add_app("ordinary", "owner-1");
  // Same shape as a guest key, prefix and 64 hex digits, so the refusal can't come from the
  // format.
  const std::string ordinary_key = "wexo_pk_" + Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string();
  // Stored as the server expects a key: the 18-character prefix and a hash tagged and peppered
  // like its own. The key is thus a genuine one, and it is refused for its App, not for being
  // unknown.
  server::db::NewApiKey stored{.id = Uuid::new_v4(),
                               .project_id = ordinary.id,
                               .name = "Writer",
                               .agent_scope = server::auth::ApiKeyScopeAll{},
                               .permissions = {.chatCompletions = server::auth::EndpointPermission::access,
                                               .project = server::auth::ResourcePermission::write},
                               .key_prefix = ordinary_key.substr(0, 18),
                               .key_hash =
                                   server::auth::tagged_sha256(server::auth::kProjectApiKeyTag, kPepper, ordinary_key)};
  ASSERT_TRUE(io_.run(db_->create_api_key(std::move(stored))).has_value());
  struct Case {
    std::optional<std::string> header;
    int status;
  };
  // 403 answers a bearer value that is not an accepted guest key, 401 a header from which no
  // bearer token can be taken. The lower-case scheme gives 401 even with the valid key.
  const std::vector<Case> cases = {
      {"Bearer " + ordinary_key, 403},
      {std::string("Bearer some random text"), 403},
      {std::nullopt, 401},
      {"bearer " + key, 401},
      {"Bearer " + token, 403},  // the device token is no key
  };
  for (const Case& c : cases) {
    const Answer refused = call("POST", kGuestEnrollments, std::nullopt, c.header);
    EXPECT_EQ(refused.status, c.status) << c.header.value_or("<none>") << " " << refused.body;
  }

  // Claimed: the key stays active but no longer enrolls.
  const Answer claimed = call("POST", kClaim, R"({"claimToken":")" + guest.json.value("claimToken", "") + "\"}",
                              credential("user-a", {DeploymentOperation::project_write}));
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  const Answer after_claim = call("POST", kGuestEnrollments, std::nullopt, "Bearer " + key);
  EXPECT_EQ(after_claim.status, 403) << after_claim.body;
}

// Sets up gateways and records with different owners and links to the App, tries the refusals,
// then claims once and checks which owners changed and which stayed.
TEST_P(GuestRoutes, AClaimHandsTheAppAndItsGatewayRecordsToTheUser) {
  const std::string gateway_id = "gateway-" + Uuid::new_v4().to_simple_string();
  const std::string token = authorize_gateway(gateway_id);
  const Answer guest = bootstrap(token);
  ASSERT_EQ(guest.status, 201) << guest.body;
  const Uuid id = app_id(guest);
  // Must equal the owner that the enrollment route writes, since the claim recognises the App's
  // guest records by it.
  const std::string guest_owner = "guest:" + id.to_string();
  const Uuid development = io_.run(db_->get_deployment_by_name(id, "development"))->id;

  // Gateways of the App with a guest owner, another user, or none; records of others.
  const std::string guest_gateway = "gateway-" + Uuid::new_v4().to_simple_string();
  const std::string foreign_gateway = "gateway-" + Uuid::new_v4().to_simple_string();
  const std::string outside_gateway = "gateway-" + Uuid::new_v4().to_simple_string();
  // The three gateways vary in owner and link: a guest owner, a foreign owner, and none at all.
  // The last is not assigned to the deployment below.
  authorize_gateway(guest_gateway, guest_owner);
  authorize_gateway(foreign_gateway, "user-other");
  authorize_gateway(outside_gateway);
  static constexpr sql::Statement assign =
      sql::Statement::both("INSERT INTO runtime_deployment_gateways (deployment_id, gateway_id) VALUES ($1, $2)");
  // Ties the gateway to the App through its deployment. The bootstrapped gateway gets no such row
  // here; it belongs to the App through the App's own gateway_id.
  exec(assign, development, guest_gateway);
  exec(assign, development, foreign_gateway);
  static constexpr sql::Statement insert_credential = sql::Statement::both(
      "INSERT INTO agent_gateway_credentials (gateway_id, credential_prefix, credential_hash, owner_user_id) "
      "VALUES ($1, 'wexo_gc_x', $2, $3)");
  // These hashes are never presented as credentials; deriving them from the gateway id just keeps
  // the two rows distinct.
  exec(insert_credential, gateway_id, server::auth::tagged_sha256("t", "k", gateway_id), guest_owner);
  exec(insert_credential, foreign_gateway, server::auth::tagged_sha256("t", "k", foreign_gateway),
       std::string("user-other"));
  const Answer enrollment = call("POST", kGuestEnrollments, std::nullopt, "Bearer " + guest.json.value("apiKey", ""));
  // Adds the third kind of record the claim has to hand over: an enrollment with the guest owner.
  ASSERT_EQ(enrollment.status, 201) << enrollment.body;

  const std::string body = R"({"claimToken":")" + guest.json.value("claimToken", "") + "\"}";
  const std::string user_a = credential("user-a", {DeploymentOperation::project_write});
  // Refusals first: none of them changes anything.
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> authorization;
    int status;
  };
  std::string upper = guest.json.value("claimToken", "");
  // Starts at 8 to leave the "wexo_gu_" prefix as it is, so the hex digits alone change case and
  // the refusal concerns them.
  for (std::size_t i = 8; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // Each case differs from the valid claim in one thing. The first five keep the right body and
  // vary the credential: 403 if it may not claim, 401 if it is absent. The last two keep a valid
  // user and vary the token, which gives 401.
  const std::vector<Case> refusals = {
      {"admin key", body, kAsAdmin, 403},
      {"read only", body, credential("user-a", {DeploymentOperation::project_read}), 403},
      {"guest subject", body, credential(guest_owner, {DeploymentOperation::project_write}), 403},
      {"admin subject", body, credential("deployment-admin", {DeploymentOperation::project_write}), 403},
      {"no credential", body, std::nullopt, 401},
      {"upper-case hex", R"({"claimToken":")" + upper + "\"}", user_a, 401},
      {"not a claim token", R"({"claimToken":"wexo_gu_1234"})", user_a, 401},
  };
  for (const Case& c : refusals) {
    const Answer refused = call("POST", kClaim, c.body, c.authorization);
    EXPECT_EQ(refused.status, c.status) << c.name << " " << refused.body;
  }
  // Still no owner, so the claim that follows is the first to succeed.
  EXPECT_FALSE(owner_of_app(id).has_value());

  // Blanks around the token are trimmed.
  const Answer claimed =
      call("POST", kClaim, R"({"claimToken":"  )" + guest.json.value("claimToken", "") + "\\t\"}", user_a);
  // The token had two spaces before it and the JSON escape \t after it, which the parser turns
  // into a real tab.
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  EXPECT_EQ(claimed.json["app"]["id"], id.to_string());
  EXPECT_EQ(claimed.json.size(), 1u);
  EXPECT_EQ(owner_of_app(id), "user-a");

  static constexpr sql::Statement authorization_owner =
      sql::Statement::both("SELECT owner_user_id FROM agent_gateway_authorizations WHERE gateway_id = $1");
  static constexpr sql::Statement credential_owner =
      sql::Statement::both("SELECT owner_user_id FROM agent_gateway_credentials WHERE gateway_id = $1");
  static constexpr sql::Statement enrollment_owner =
      sql::Statement::both("SELECT owner_user_id FROM agent_gateway_enrollments WHERE id = $1");
  using Owner = std::optional<std::string>;
  EXPECT_EQ(one<Owner>(authorization_owner, gateway_id), "user-a");     // had none
  EXPECT_EQ(one<Owner>(authorization_owner, guest_gateway), "user-a");  // had the guest owner
  // Being assigned to the App is not enough: a record that already belongs to another user keeps
  // its owner.
  EXPECT_EQ(one<Owner>(authorization_owner, foreign_gateway), "user-other");
  // Having no owner is not enough either: without a link to the App the gateway stays unowned,
  // unlike the bootstrapped one.
  EXPECT_EQ(one<Owner>(authorization_owner, outside_gateway), std::nullopt);  // not the App's
  EXPECT_EQ(one<Owner>(credential_owner, gateway_id), "user-a");
  EXPECT_EQ(one<Owner>(credential_owner, foreign_gateway), "user-other");
  EXPECT_EQ(one<Owner>(enrollment_owner, Uuid::parse(enrollment.json.value("enrollmentId", "")).value_or(Uuid{})),
            "user-a");

  // The same user again: 200, the owner not written again; another user: 401.
  const Answer again = call("POST", kClaim, body, user_a);
  ASSERT_EQ(again.status, 200) << again.body;
  // An unchanged updatedAt shows that the repeated claim returned the App without writing to it.
  EXPECT_EQ(again.json["app"]["updatedAt"], claimed.json["app"]["updatedAt"]);
  const Answer other = call("POST", kClaim, body, credential("user-b", {DeploymentOperation::project_write}));
  // Another user gets the same 401 as for a wrong token, although this token is the right one.
  EXPECT_EQ(other.status, 401) << other.body;
  EXPECT_EQ(other.message(), "authentication required");
  EXPECT_EQ(owner_of_app(id), "user-a");
}

// Runs three separate cases, each with a gateway and guest App of its own, so that none depends on
// the state another leaves behind.
TEST_P(GuestRoutes, ClaimRefusalsForExpiredOwnedAndRotatedTokens) {
  // Expired before any claim.
  const Answer expired = bootstrap(authorize_gateway("gateway-" + Uuid::new_v4().to_simple_string()));
  ASSERT_EQ(expired.status, 201) << expired.body;
  // No bootstrap runs between this and the claim, so the guest row is still there and the refusal
  // comes from its expiry, not from a purge.
  expire_guest(app_id(expired));
  const std::string user_a = credential("user-a", {DeploymentOperation::project_write});
  const Answer late = call("POST", kClaim, R"({"claimToken":")" + expired.json.value("claimToken", "") + "\"}", user_a);
  EXPECT_EQ(late.status, 401) << late.body;

  // Given an owner by an administrator first: 409, and the guest row stays unclaimed.
  const Answer owned = bootstrap(authorize_gateway("gateway-" + Uuid::new_v4().to_simple_string()));
  ASSERT_EQ(owned.status, 201) << owned.body;
  static constexpr sql::Statement set_owner =
      sql::Statement::both("UPDATE projects SET owner_user_id = 'admin-choice' WHERE id = $1");
  // Changes the App's row alone; the guest row still reads as unclaimed, which is the state the
  // claim has to detect.
  exec(set_owner, app_id(owned));
  const Answer conflict =
      call("POST", kClaim, R"({"claimToken":")" + owned.json.value("claimToken", "") + "\"}", user_a);
  EXPECT_EQ(conflict.status, 409) << conflict.body;
  EXPECT_EQ(conflict.message(), "guest project already has an owner");
  static constexpr sql::Statement claimed_at =
      sql::Statement::both("SELECT claimed_by FROM guest_projects WHERE project_id = $1");
  // The refused claim must not record user-a in the guest row while the App belongs to someone
  // else.
  EXPECT_EQ(one<std::optional<std::string>>(claimed_at, app_id(owned)), std::nullopt);
  EXPECT_EQ(owner_of_app(app_id(owned)), "admin-choice");

  // The device token rotates: the claim token handed out with the new one claims the App.
  const std::string gateway_id = "gateway-" + Uuid::new_v4().to_simple_string();
  const std::string token = authorize_gateway(gateway_id);
  const Answer first = bootstrap(token);
  ASSERT_EQ(first.status, 201) << first.body;
  server::db::IssuedGatewayCredential renewed = server::auth::issue_gateway_credential(kPepper);
  const std::string new_token = renewed.token;
  auto rotated = io_.run(db_->rotate_gateway_credential(gateway_id, std::move(renewed)));
  // Two levels to check: the outer one for a database error, the inner one for whether a
  // credential was rotated at all.
  ASSERT_TRUE(rotated.has_value() && rotated->has_value());
  const Answer second = bootstrap(new_token);
  ASSERT_EQ(second.status, 200) << second.body;
  // The App is found by its gateway, so a new device token leads back to the same one, with 200.
  EXPECT_EQ(app_id(second), app_id(first));
  EXPECT_NE(second.json["claimToken"], first.json["claimToken"]);
  const Answer stale = call("POST", kClaim, R"({"claimToken":")" + first.json.value("claimToken", "") + "\"}", user_a);
  // Tried before the fresh token, while the App is still unclaimed, so the refusal is due to the
  // replaced claim token and not to an earlier claim.
  EXPECT_EQ(stale.status, 401) << stale.body;
  const Answer fresh = call("POST", kClaim, R"({"claimToken":")" + second.json.value("claimToken", "") + "\"}", user_a);
  EXPECT_EQ(fresh.status, 200) << fresh.body;
}

// Runs each test above once per dialect, which is why the statements are written for both.
INSTANTIATE_TEST_SUITE_P(Dialects, GuestRoutes, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace guest_routes_test
}  // namespace wexo::cli
