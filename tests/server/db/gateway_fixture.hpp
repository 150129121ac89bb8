#pragma once
// A migrated Server database (either dialect) with helpers for Agent Gateway machines, their
// authorizations, enrollment tokens and pairing requests. The database's "now" is reached by moving
// stored times with UPDATE, never by waiting.

#include <chrono>
#include <optional>
#include <string>

#include "server/auth/gateway_credential.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/gateway_rows.hpp"
#include "tests/server/db/deployment_fixture.hpp"

namespace wexo::testing {

inline constexpr std::string_view kGatewayTestPepper = "gateway-test-pepper";

class GatewayFixture : public DeploymentFixture {
 protected:
  static Timestamp now() { return std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now()); }
  // A moment `offset` from now, whole milliseconds (both dialects store it exactly).
  static Timestamp in(std::chrono::milliseconds offset) { return from_unix_ms(to_unix_ms(now()) + offset.count()); }

  void add_machine(const std::string& machine_id) {
    static constexpr sql::Statement q =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    exec(q, machine_id, "key-of-" + machine_id);
  }
  static server::db::IssuedGatewayCredential credential() {
    return server::auth::issue_gateway_credential(kGatewayTestPepper);
  }
  static crypto::Sha256Digest digest(const server::db::IssuedGatewayCredential& issued) {
    return server::auth::gateway_credential_digest(kGatewayTestPepper, issued.token);
  }

  // An authorization for a new machine; it must succeed.
  server::db::GatewayAuthorizationRow authorize(const std::string& gateway_id, const std::string& machine_id,
                                                const server::db::IssuedGatewayCredential& issued,
                                                std::optional<std::string> owner = std::nullopt) {
    add_machine(machine_id);
    auto row = run(db().create_gateway_authorization(gateway_id, machine_id, std::move(owner), issued));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : server::db::GatewayAuthorizationRow{};
  }
  server::db::GatewayAuthorizationRow authorization(const std::string& gateway_id) {
    auto row = run(db().get_gateway_authorization(gateway_id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : server::db::GatewayAuthorizationRow{};
  }
  // Revokes as the revocation route does, but keeps any previous token, so that the rotation's own
  // handling of a revoked row shows.
  void revoke(const std::string& gateway_id) {
#define WEXO_REVOKE(NOW) \
  "UPDATE agent_gateway_authorizations SET status = 'revoked', revoked_at = " NOW " WHERE gateway_id = $1"
    static constexpr sql::Statement q{WEXO_REVOKE("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"), WEXO_REVOKE("NOW()")};
#undef WEXO_REVOKE
    exec(q, gateway_id);
  }
  void set_authorization_time(const std::string& gateway_id, std::string_view column, Timestamp at) {
    const std::string text =
        "UPDATE agent_gateway_authorizations SET " + std::string(column) + " = $2 WHERE gateway_id = $1";
    exec(sql::Statement::both(text), gateway_id, at);
  }
  std::optional<Timestamp> previous_token_expires_at(const std::string& gateway_id) {
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT previous_token_expires_at FROM agent_gateway_authorizations WHERE gateway_id = $1");
    return value<std::optional<Timestamp>>(q, gateway_id);
  }
  std::optional<std::string> touch(const server::db::IssuedGatewayCredential& issued) {
    auto touched = run(db().touch_gateway_credential(digest(issued)));
    EXPECT_TRUE(touched.has_value()) << touched.error().debug();
    return touched ? std::move(touched).value() : std::nullopt;
  }

  // An enrollment token for the deployment, valid until `expires_at`; returns its digest.
  crypto::Sha256Digest add_enrollment(const Uuid& project_id, const Uuid& deployment_id, Timestamp expires_at,
                                      const std::string& owner = "owner-1") {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_enrollments (id, project_id, deployment_id, owner_user_id, token_hash, expires_at) "
        "VALUES ($1, $2, $3, $4, $5, $6)");
    const std::string token = std::string(kEnrollmentTokenPrefix) + Uuid::new_v4().to_simple_string();
    const auto hash = server::auth::tagged_sha256(server::auth::kGatewayEnrollmentTag, kGatewayTestPepper, token);
    exec(q, Uuid::new_v4(), project_id, deployment_id, owner, hash, expires_at);
    return hash;
  }

  // A pairing request of the machine in that state; created_at and resolved_at as given.
  Uuid add_pairing(const std::string& machine_id, const std::string& status, Timestamp created_at,
                   std::optional<Timestamp> resolved_at, Timestamp expires_at,
                   std::optional<std::string> owner = std::nullopt) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_pairing_requests (id, machine_id, status, owner_user_id, expires_at, created_at, "
        "resolved_at) VALUES ($1, $2, $3, $4, $5, $6, $7)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, machine_id, status, owner, expires_at, created_at, resolved_at);
    return id;
  }
  server::db::PairingRequestRow pairing(const Uuid& id) {
    auto row = run(db().get_pairing_request(id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : server::db::PairingRequestRow{};
  }
};

}  // namespace wexo::testing
