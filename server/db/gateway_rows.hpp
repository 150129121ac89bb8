#pragma once
// The rows of the Agent Gateway tables: sessions, authorizations of paired machines, pairing requests
// and enrollment tokens. Decoded by column name in both dialects, in full or not at all; none carries
// a token digest.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/crypto/sha.hpp"
#include "common/json/value.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"

namespace wexo::server::db {

// `agent_gateway_sessions`. `status` is "connected" or "disconnected"; `agents` is normally an array,
// `metadata` normally an object carrying the display name (server/db/gateway_names.hpp).
struct GatewaySessionRow {
  Uuid id;
  std::string gateway_id;
  Uuid session_id;
  std::string status;
  Json agents;
  Json metadata;
  Timestamp connected_at;
  Timestamp last_seen_at;
  std::optional<Timestamp> disconnected_at;
};

// The session row a connection registered: its session id, and whether it took over an earlier row.
struct RegisteredGatewaySession {
  Uuid session_id;
  bool resumed = false;
};

// `agent_gateway_authorizations` (without the current and previous token digests and the previous
// token's expiry). `status` is "active" or "revoked".
struct GatewayAuthorizationRow {
  std::string gateway_id;
  std::string machine_id;
  std::optional<std::string> owner_user_id;
  std::string status;
  std::string token_prefix;
  std::int64_t token_generation = 0;
  Timestamp token_expires_at;
  std::optional<Timestamp> last_used_at;
  Timestamp created_at;
  Timestamp updated_at;
  std::optional<Timestamp> revoked_at;
};

// `agent_gateway_pairing_requests`. `status` is "pending", "approved", "consumed", "rejected" or
// "expired".
struct PairingRequestRow {
  Uuid id;
  std::string machine_id;
  std::string status;
  std::optional<std::string> owner_user_id;
  Timestamp expires_at;
  Timestamp created_at;
  std::optional<Timestamp> resolved_at;
};

// `agent_gateway_enrollments` (without the token digest and `created_at`). `deployment_id` is
// nullable in the table but required here: a row without one fails to decode.
struct GatewayEnrollmentRow {
  Uuid id;
  Uuid project_id;
  Uuid deployment_id;
  std::string owner_user_id;
  std::optional<std::string> gateway_id;
  std::optional<Timestamp> consumed_at;
  std::optional<Timestamp> revoked_at;
  Timestamp expires_at;
};

// A new enrollment token as it is stored: its digest, never the token.
struct NewGatewayEnrollment {
  Uuid id;
  Uuid project_id;
  Uuid deployment_id;
  std::string owner_user_id;
  crypto::Sha256Digest token_hash{};
  Timestamp expires_at;
};

// A freshly issued device token (server/auth/gateway_credential.hpp), as the creation and the rotation
// of an authorization store it: the prefix and the digest, never the token itself.
struct IssuedGatewayCredential {
  std::string token;         // handed to the gateway only
  std::string token_prefix;  // the token's first 20 characters, kept for display
  crypto::Sha256Digest token_hash{};
  Timestamp expires_at;
};

}  // namespace wexo::server::db

// The column lists, for SELECT lists and RETURNING clauses (the same in both dialects).
#define WEXO_GATEWAY_SESSION_COLUMNS \
  "id, gateway_id, session_id, status, agents, metadata, connected_at, last_seen_at, disconnected_at"
#define WEXO_GATEWAY_AUTHORIZATION_COLUMNS                                                            \
  "gateway_id, machine_id, owner_user_id, status, token_prefix, token_generation, token_expires_at, " \
  "last_used_at, created_at, updated_at, revoked_at"
#define WEXO_PAIRING_REQUEST_COLUMNS "id, machine_id, status, owner_user_id, expires_at, created_at, resolved_at"
#define WEXO_GATEWAY_ENROLLMENT_COLUMNS \
  "id, project_id, deployment_id, owner_user_id, gateway_id, consumed_at, revoked_at, expires_at"

template <>
struct wexo::sql::RowTraits<wexo::server::db::GatewaySessionRow> {
  using R = wexo::server::db::GatewaySessionRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("gateway_id", &R::gateway_id),
                                             column("session_id", &R::session_id),
                                             column("status", &R::status),
                                             column("agents", &R::agents),
                                             column("metadata", &R::metadata),
                                             column("connected_at", &R::connected_at),
                                             column("last_seen_at", &R::last_seen_at),
                                             column("disconnected_at", &R::disconnected_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::GatewayAuthorizationRow> {
  using R = wexo::server::db::GatewayAuthorizationRow;
  static constexpr auto columns = std::tuple{column("gateway_id", &R::gateway_id),
                                             column("machine_id", &R::machine_id),
                                             column("owner_user_id", &R::owner_user_id),
                                             column("status", &R::status),
                                             column("token_prefix", &R::token_prefix),
                                             column("token_generation", &R::token_generation),
                                             column("token_expires_at", &R::token_expires_at),
                                             column("last_used_at", &R::last_used_at),
                                             column("created_at", &R::created_at),
                                             column("updated_at", &R::updated_at),
                                             column("revoked_at", &R::revoked_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::PairingRequestRow> {
  using R = wexo::server::db::PairingRequestRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("machine_id", &R::machine_id),
                                             column("status", &R::status),
                                             column("owner_user_id", &R::owner_user_id),
                                             column("expires_at", &R::expires_at),
                                             column("created_at", &R::created_at),
                                             column("resolved_at", &R::resolved_at)};
};

template <>
struct wexo::sql::RowTraits<wexo::server::db::GatewayEnrollmentRow> {
  using R = wexo::server::db::GatewayEnrollmentRow;
  static constexpr auto columns = std::tuple{column("id", &R::id),
                                             column("project_id", &R::project_id),
                                             column("deployment_id", &R::deployment_id),
                                             column("owner_user_id", &R::owner_user_id),
                                             column("gateway_id", &R::gateway_id),
                                             column("consumed_at", &R::consumed_at),
                                             column("revoked_at", &R::revoked_at),
                                             column("expires_at", &R::expires_at)};
};
