// Enrollment tokens on both dialects: who may issue one and whose it is, the stored row and the
// answer, the revocation of the deployment's older tokens, the route's order of checks, and a token
// spent by a gateway's hello.
#include "server/api/gateway_enrollment.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <boost/asio/io_context.hpp>

#include "common/time/rfc3339.hpp"
#include "server/auth/deployment_credential.hpp"
#include "server/websocket/gateway_hello_authentication.hpp"
#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server::api {
namespace gateway_enrollment_test {

using namespace std::chrono_literals;
using auth::DeploymentOperation;
using wexo::testing::kGatewayTestPepper;

// Used for the server's configuration, for the admin header and for deriving the credential
// signing key. All three must agree, or the credentials made here would not be accepted.
constexpr std::string_view kAdminKey = "enrollment-admin-key-0123456789abcdef";

// Sets up two Apps, one without an owner and one owned by "owner-1", and a server state over the
// test database. Tests build request headers, issue tokens through the route function, look up the
// stored enrollment for an answer, and in some cases spend the token in a gateway hello against
// the same state.
class GatewayEnrollment : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    // A skip or fatal failure in the base SetUp does not stop this function by itself, and there
    // may be no database to use.
    if (IsSkipped() || HasFatalFailure()) return;
    configure(std::nullopt);
    ownerless_ = add_project("lab");
    owned_ = add_project("owned-lab");
    exec(sql::Statement::both("UPDATE projects SET owner_user_id = 'owner-1' WHERE id = $1"), owned_.id);
    // The record from add_project predates the UPDATE, so it is read again to carry the owner.
    owned_ = project(owned_.id);
  }

  // May be called again within a test: emplace replaces the whole state, while Apps and tokens
  // stay in the database. The signer and the identity are put in after creation.
  void configure(std::optional<ServerTlsIdentity> identity) {
    ServerConfig config;
    config.admin_key = std::string(kAdminKey);
    config.api_key_pepper = std::string(kGatewayTestPepper);
    state_.emplace(AppState::create(authority_io_.get_executor(), std::move(config), db()));
    // Derived from the same key and the same name as in credential(), so that what is signed there
    // verifies here.
    state_->deployment_authority.credential_signer = std::make_shared<const auth::DeploymentCredentialSigner>(
        auth::derive_credential_signing_key(kAdminKey, "dep_enrollments"));
    // A null identity is the ordinary case; the answer's "pairing" is then null.
    state_->tls_identity = identity ? std::make_shared<const ServerTlsIdentity>(*identity) : nullptr;
  }

  static net::HttpHeaders as(std::string authorization) {
    return net::HttpHeaders{{"Authorization", std::move(authorization)}};
  }
  // The admin key travels under its own scheme, whereas signed credentials use Bearer.
  static net::HttpHeaders admin() { return as("Wexo " + std::string(kAdminKey)); }
  // Signs a credential for any subject and operations, even ones the route must refuse. If signing
  // fails, the test is marked failed and the header has no token.
  static net::HttpHeaders credential(std::string subject, std::vector<DeploymentOperation> operations) {
    const auto signer = auth::derive_credential_signing_key(kAdminKey, "dep_enrollments");
    auto issued = auth::issue_deployment_credential(
        signer, auth::DeploymentClaims{std::move(subject), "issuer", std::move(operations)},
        std::chrono::system_clock::now());
    EXPECT_TRUE(issued.has_value());
    return as("Bearer " + (issued ? issued->credential : std::string()));
  }

  // Calls the route function directly, without HTTP. Slug and deployment have separate types, so
  // the two texts cannot be swapped unnoticed.
  Result<router::WithStatus<Json>, ApiError> post(const net::HttpHeaders& headers, std::string slug,
                                                  std::string deployment = "development") {
    return run(create_deployment_gateway_enrollment(*state_, headers, EnrollmentAppSlug{std::move(slug)},
                                                    EnrollmentDeployment{std::move(deployment)}));
  }
  // The answer of a call that must succeed.
  Json issued(const net::HttpHeaders& headers, std::string slug = "lab", std::string deployment = "development") {
    auto answer = post(headers, std::move(slug), std::move(deployment));
    EXPECT_TRUE(answer.has_value()) << answer.error().debug();
    if (!answer) return Json::object();
    // Issuing creates a resource, hence 201 and not 200.
    EXPECT_EQ(answer->status, 201);
    return answer->value;
  }

  // Holds the selected columns in the order of the SELECT; revoked_at is empty as long as the
  // token has not been revoked.
  struct StoredEnrollment {
    Uuid project_id;
    Uuid deployment_id;
    std::string owner_user_id;
    Timestamp expires_at;
    std::optional<Timestamp> revoked_at;
  };
  // Searches by id and by the hash of the returned token together. A hit therefore also proves
  // that the row holds the tagged, peppered hash of exactly this token.
  StoredEnrollment stored(const Json& answer) {
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT project_id, deployment_id, owner_user_id, expires_at, revoked_at FROM agent_gateway_enrollments "
        "WHERE id = $1 AND token_hash = $2");
    const std::string token = answer.value("enrollmentToken", "");
    auto row = run(db().pool().fetch_one<std::tuple<Uuid, Uuid, std::string, Timestamp, std::optional<Timestamp>>>(
        q, Uuid::parse(answer.value("enrollmentId", "")).value_or(Uuid{}),
        auth::tagged_sha256(auth::kGatewayEnrollmentTag, kGatewayTestPepper, token)));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    if (!row) return {};
    auto& [project_id, deployment_id, owner, expires_at, revoked_at] = *row;
    return {project_id, deployment_id, owner, expires_at, revoked_at};
  }
  std::optional<Timestamp> revoked_at(const Json& answer) { return stored(answer).revoked_at; }

  // Declared before state_ so that it is destroyed after it; the state keeps working with its
  // executor.
  boost::asio::io_context authority_io_;
  std::optional<AppState> state_;
  db::ProjectRecord ownerless_;
  db::ProjectRecord owned_;
};

TEST_P(GatewayEnrollment, TheAnswerHoldsAFreshTokenThatExpiresIn300SecondsAsStored) {
  // Cast to the resolution of Timestamp so that it can be compared with the stored expiry.
  const Timestamp before = std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now());
  const Json answer = issued(admin());
  const Timestamp after = std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now());

  const std::string token = answer.value("enrollmentToken", "");
  EXPECT_TRUE(std::regex_match(token, std::regex("^wexo_en_[0-9a-f]{64}$"))) << token;
  // Eight characters of prefix and 64 hex digits. It is an ASSERT because the indexing below needs
  // this length.
  ASSERT_EQ(token.size(), 72u);
  // The 8 skips the prefix. A UUID's version digit has index 12 among its 32 hex digits, so in the
  // second UUID it is at 32 + 12 = 44.
  EXPECT_EQ(token[8 + 12], '4');  // hex digits 13 and 45: both UUIDs are of version 4
  EXPECT_EQ(token[8 + 44], '4');
  // This second call revokes the first token, but the row is kept, so stored(answer) still finds
  // it below.
  EXPECT_NE(issued(admin()).value("enrollmentToken", ""), token);
  EXPECT_EQ(answer["deployment"], "development");
  EXPECT_TRUE(answer["pairing"].is_null());
  // Token, enrollment id, expiry, deployment and pairing, and nothing else.
  EXPECT_EQ(answer.size(), 5u);
  EXPECT_TRUE(std::regex_match(answer.value("enrollmentId", ""),
                               std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));

  const auto expires_at = parse_rfc3339_lenient(answer.value("expiresAt", ""));
  ASSERT_TRUE(expires_at.has_value()) << answer.dump();
  EXPECT_TRUE(answer.value("expiresAt", "").ends_with("Z"));
  const StoredEnrollment row = stored(answer);
  EXPECT_EQ(row.expires_at, *expires_at);
  // The answer shows the expiry as it was stored, to the same precision, not a finer value from
  // before the write.
  EXPECT_EQ(format_rfc3339(row.expires_at), answer["expiresAt"]);
  // The lower bound is cut to whole milliseconds to allow for an expiry kept that coarsely. If
  // `before` is 10.0004 s, an issue time kept as 10.000 s still passes. Cutting only moves a time
  // back, so the upper bound needs no such slack.
  EXPECT_GE(*expires_at - 300s, from_unix_ms(to_unix_ms(before)));
  EXPECT_LE(*expires_at - 300s, after);
  EXPECT_EQ(row.project_id, ownerless_.id);
  EXPECT_EQ(row.deployment_id, deployment(ownerless_.id, "development").id);
}

TEST_P(GatewayEnrollment, TheOwnerStoredIsTheCallersAndOnlyTheOwnerMayIssue) {
  struct Case {
    const char* label;
    net::HttpHeaders headers;
    std::string slug;
    std::optional<std::string> owner;  // none: refused
    // Applies to the refused cases that name no kind; the unknown token overrides it.
    ApiError::Kind refusal = ApiError::Kind::Forbidden;
  };
  // An App owned by a reserved-looking text, so that only the subject rule refuses its credentials.
  const db::ProjectRecord admin_named = add_project("admin-named");
  exec(sql::Statement::both("UPDATE projects SET owner_user_id = 'deployment-admin' WHERE id = $1"), admin_named.id);
  const db::ProjectRecord guest_named = add_project("guest-named");
  // The owner text names the App itself, so the credential's subject equals the stored owner and a
  // plain comparison would let it in.
  const std::string guest_owner = "guest:" + guest_named.id.to_string();
  exec(sql::Statement::both("UPDATE projects SET owner_user_id = $2 WHERE id = $1"), guest_named.id, guest_owner);

  const std::vector<DeploymentOperation> write{DeploymentOperation::project_write};
  // The admin key may issue for both Apps, and the owner stored is the App's if it has one:
  // "owner-1" for owned-lab, "deployment-admin" for lab. A credential needs the write operation
  // and a subject equal to the owner, so an ownerless App refuses it.
  const Case cases[] = {
      {"admin key, ownerless App", admin(), "lab", "deployment-admin"},
      {"admin key, owned App", admin(), "owned-lab", "owner-1"},
      {"owner's credential", credential("owner-1", write), "owned-lab", "owner-1"},
      {"owner's read-only credential", credential("owner-1", {DeploymentOperation::project_read}), "owned-lab", {}},
      {"another account's credential", credential("owner-2", write), "owned-lab", {}},
      {"credential on an ownerless App", credential("owner-1", write), "lab", {}},
      {"subject deployment-admin", credential("deployment-admin", write), "admin-named", {}},
      {"subject guest:", credential(guest_owner, write), "guest-named", {}},
      {"unknown token", as("Bearer not-a-credential"), "owned-lab", {}, ApiError::Kind::Unauthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken per case, because the accepted cases add rows as they go.
    const std::int64_t before = count("agent_gateway_enrollments");
    auto answer = post(c.headers, c.slug);
    if (!c.owner) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().kind(), c.refusal);
      // The differing reasons for a refusal share one message, so the caller is not told which
      // rule applied.
      if (c.refusal == ApiError::Kind::Forbidden) {
        EXPECT_EQ(answer.error().body_message(), "forbidden");
      }
      EXPECT_EQ(count("agent_gateway_enrollments"), before);
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error().debug();
    EXPECT_EQ(stored(answer->value).owner_user_id, *c.owner);
  }
}

TEST_P(GatewayEnrollment, ANewTokenRevokesTheDeploymentsUnconsumedTokensOnly) {
  const Uuid development = deployment(ownerless_.id, "development").id;
  const Uuid staging = add_deployment(ownerless_.id, "staging", now());
  const Json first = issued(admin());
  const Json other_deployment = issued(admin(), "lab", "staging");
  // Written directly with a deadline one minute in the past, since the route only issues tokens
  // that are still valid. The helper returns the hash, hence the separate query by hash below.
  const auto expired_hash = add_enrollment(ownerless_.id, development, in(-1min));
  const Json consumed = issued(admin());  // revokes `first`
  add_machine("machine-a");
  const std::string consumed_token = consumed.value("enrollmentToken", "");
  // Has to happen before `second` is issued; an unspent token would be revoked by that call like
  // the others.
  const GatewayHelloOutcome spent = run(authenticate_gateway_hello(
      *state_, GatewayHelloCredentials{.machine_id = "machine-a", .followup = consumed_token}));
  ASSERT_TRUE(std::holds_alternative<GatewayHelloAdmitted>(spent));
  EXPECT_TRUE(revoked_at(first).has_value());
  // Kept to show later that another issue does not move the time of the first revocation.
  const std::optional<Timestamp> first_revoked = revoked_at(first);

  const Json second = issued(admin());
  static constexpr sql::Statement by_hash =
      sql::Statement::both("SELECT revoked_at FROM agent_gateway_enrollments WHERE token_hash = $1");
  // An expired token that was not spent is revoked too; the sweep does not look at the expiry.
  EXPECT_TRUE(value<std::optional<Timestamp>>(by_hash, expired_hash).has_value());
  EXPECT_EQ(revoked_at(first), first_revoked);  // revoked once, not again
  // A spent token stays unrevoked, so its row still tells consumption and revocation apart.
  EXPECT_FALSE(revoked_at(consumed).has_value());
  // The staging token was issued for the same App before `second`, so revocation goes by
  // deployment and not by App.
  EXPECT_FALSE(revoked_at(other_deployment).has_value());
  EXPECT_FALSE(revoked_at(second).has_value());
  EXPECT_EQ(stored(other_deployment).deployment_id, staging);

  // Only the newest token of the deployment admits a gateway now; the other deployment's still does.
  add_machine("machine-b");
  // A separate machine for each hello keeps the outcome of one from bearing on the next.
  add_machine("machine-c");
  add_machine("machine-d");
  const auto hello = [&](const std::string& machine, const Json& answer) {
    return run(authenticate_gateway_hello(
        *state_, GatewayHelloCredentials{.machine_id = machine, .followup = answer.value("enrollmentToken", "")}));
  };
  const GatewayHelloOutcome revoked = hello("machine-b", first);
  // Asserted first, because std::get on the wrong alternative would throw.
  ASSERT_TRUE(std::holds_alternative<GatewayHelloRefused>(revoked));
  // The text does not say that the token was revoked; the route gives the same one when
  // credentials are missing.
  EXPECT_EQ(std::get<GatewayHelloRefused>(revoked).error, "authentication required");
  EXPECT_TRUE(std::holds_alternative<GatewayHelloAdmitted>(hello("machine-c", second)));
  EXPECT_TRUE(std::holds_alternative<GatewayHelloAdmitted>(hello("machine-d", other_deployment)));
}

TEST_P(GatewayEnrollment, AnIssuedTokenAdmitsItsFirstGatewayWithTheEnrollmentsOwner) {
  const Json answer = issued(admin(), "owned-lab");
  add_machine("machine-a");
  const GatewayHelloOutcome outcome = run(authenticate_gateway_hello(
      *state_, GatewayHelloCredentials{.machine_id = "machine-a", .followup = answer.value("enrollmentToken", "")}));
  ASSERT_TRUE(std::holds_alternative<GatewayHelloAdmitted>(outcome));
  const auto& admitted = std::get<GatewayHelloAdmitted>(outcome);
  EXPECT_EQ(admitted.authorization.token_generation, 1);
  // The admin key issued this token, yet the gateway gets the App's owner, which the enrollment
  // recorded.
  EXPECT_EQ(admitted.authorization.owner_user_id, "owner-1");
  EXPECT_TRUE(std::regex_match(admitted.authorization.gateway_id, std::regex("^gateway-[0-9a-f]{32}$")));
  EXPECT_EQ(admitted.enrollment_id,
            std::optional<Uuid>(Uuid::parse(answer.value("enrollmentId", "")).value_or(Uuid{})));
  // The hello also assigned the new gateway to the enrollment's deployment, and it is the only one
  // there.
  EXPECT_EQ(run(db().list_deployment_gateway_ids(deployment(owned_.id, "development").id)).value(),
            std::vector<std::string>{admitted.authorization.gateway_id});
}

TEST_P(GatewayEnrollment, TheRouteRefusesWithoutCredentialsBeforeAnyLookup) {
  struct Case {
    const char* label;
    // Kept apart from an empty header value: the "blank bearer" case does send the header, and it
    // counts as no credentials.
    std::optional<net::HttpHeaders> headers;  // none: no Authorization header
    std::string slug;
    std::string deployment;
    unsigned status;
    std::string message;
  };
  // The same unknown slug gives 401 without credentials and 404 with the admin key. Credentials
  // come first, so a caller without them cannot find out which Apps exist or whether a segment is
  // well formed.
  const Case cases[] = {
      {"unknown slug, no credentials", std::nullopt, "no-such-app", "development", 401, "authentication required"},
      {"bad segment, no credentials", std::nullopt, "lab", "Bad--Name", 401, "authentication required"},
      {"blank bearer", as("Bearer   "), "no-such-app", "development", 401, "authentication required"},
      {"unknown slug", admin(), "no-such-app", "development", 404, "resource not found"},
      {"bad segment", admin(), "lab", "Bad--Name", 400,
       "slug must contain 3-64 lowercase letters, numbers, or single hyphens"},
      {"unknown deployment", admin(), "lab", "production", 404, "resource not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = post(c.headers.value_or(net::HttpHeaders{}), c.slug, c.deployment);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().status(), c.status);
    EXPECT_EQ(answer.error().body_message(), c.message);
  }
  EXPECT_EQ(count("agent_gateway_enrollments"), 0);
  // The deployment segment is normalised; the App slug is used as given.
  EXPECT_EQ(issued(admin(), "lab", "  Development ")["deployment"], "development");
  // The deployment text above was trimmed and lower-cased, but "LAB" does not find the App "lab".
  EXPECT_FALSE(post(admin(), "LAB").has_value());
}

TEST_P(GatewayEnrollment, AServerWithAPairingIdentityAddsThePairingBundle) {
  // Replaces the state from SetUp with one that has an identity; the Apps are still there because
  // they live in the database.
  configure(ServerTlsIdentity{"http://127.0.0.1:6790", {}, {}});
  const Json answer = issued(admin());
  const Json& pairing = answer["pairing"];
  ASSERT_TRUE(pairing.is_object()) << answer.dump();
  EXPECT_EQ(pairing["serverUrl"], "http://127.0.0.1:6790");
  // The identity was given a URL and no certificate data, so there is no fingerprint to show.
  EXPECT_TRUE(pairing["certificateSha256"].is_null());
  EXPECT_EQ(pairing["pairingQrUri"], pairing["pairingUri"]);
  // The URI carries the issued token in plain form, so a gateway that reads it needs nothing typed
  // in.
  EXPECT_NE(pairing["pairingUri"].get<std::string>().find("token=" + answer.value("enrollmentToken", "")),
            std::string::npos);
  // Only the kind of value is checked for the two drawings, not their content.
  EXPECT_TRUE(pairing["pairingQrSvg"].is_string());
  EXPECT_TRUE(pairing["pairingTerminalQr"].is_string());
}

// Runs the suite once per dialect; without it the TEST_P bodies above would not be run.
WEXO_INSTANTIATE_DIALECTS(GatewayEnrollment);

}  // namespace gateway_enrollment_test
}  // namespace wexo::server::api
