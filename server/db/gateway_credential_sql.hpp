#pragma once
// The SQL of the device token check, shared by the statements that look a credential up: an active
// authorization (columns prefixed with TABLE, e.g. "auth.", or "") holding the digest DIGEST (e.g.
// "$1") as its current, unexpired token or as its previous one within its grace; NOW is the
// dialect's current time.

#define WEXO_GATEWAY_SQLITE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

#define WEXO_GATEWAY_CREDENTIAL_HOLDS(TABLE, DIGEST, NOW)                                                              \
  TABLE "status = 'active' AND ((" TABLE "token_hash = " DIGEST " AND " TABLE "token_expires_at > " NOW ") OR (" TABLE \
        "previous_token_hash = " DIGEST " AND " TABLE "previous_token_expires_at > " NOW "))"

// Records the last use of credential $1 (no row changes when no active authorization holds it).
#define WEXO_TOUCH_GATEWAY_CREDENTIAL(NOW) \
  "UPDATE agent_gateway_authorizations SET last_used_at = " NOW " WHERE " WEXO_GATEWAY_CREDENTIAL_HOLDS("", "$1", NOW)
