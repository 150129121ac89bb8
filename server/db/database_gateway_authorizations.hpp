// The Database methods of one area, Agent Gateway authorizations: defined in
// gateway_authorizations.cpp (all in server/db/). Part of the class body: server/db/database.hpp
// includes it between the braces of class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// "Now" in these statements is the database's clock.
// A new "active" row of generation 1 for the machine. Conflict "resource already exists" for a
// gateway id, machine or token digest already stored; Invalid "referenced resource does not exist"
// for a machine not recorded in agent_gateway_machines.
Awaitable<Result<GatewayAuthorizationRow, ApiError>> create_gateway_authorization(
    std::string gateway_id, std::string machine_id, std::optional<std::string> owner_user_id,
    IssuedGatewayCredential credential) const;
// Gives the gateway its owner when it has none or already has this one (any status); none when
// there is no such gateway or another owner holds it, with nothing changed.
Awaitable<Result<std::optional<GatewayAuthorizationRow>, ApiError>> assign_gateway_owner(std::string gateway_id,
                                                                                         std::string owner) const;
// The device token check: on the active row whose current token has this digest and has not
// expired, or whose previous token has it and is within its grace, sets last_used_at and returns
// the gateway id; none otherwise, with nothing written.
Awaitable<Result<std::optional<std::string>, ApiError>> touch_gateway_credential(
    const crypto::Sha256Digest& digest) const;
// The gateway id touch_gateway_credential would return for this digest, with nothing written: for
// a check made before a request's body is read, which the route's own check follows.
Awaitable<Result<std::optional<std::string>, ApiError>> find_gateway_credential_holder(
    const crypto::Sha256Digest& digest) const;
// Makes the credential current, generation + 1, status "active". An active row keeps its old
// token as the previous one until the earlier of its expiry and ten minutes from now; a revoked
// row keeps no previous token. None when there is no such gateway.
Awaitable<Result<std::optional<GatewayAuthorizationRow>, ApiError>> rotate_gateway_credential(
    std::string gateway_id, IssuedGatewayCredential credential) const;
// Revokes the gateway's authorization: status "revoked", revoked_at kept when set (else now), the
// previous token forgotten, updated_at now. Returns the row; NotFound for an unknown gateway.
Awaitable<Result<GatewayAuthorizationRow, ApiError>> revoke_gateway_authorization(std::string gateway_id) const;
// The row of a gateway (NotFound when none) or of a machine (none when none).
Awaitable<Result<GatewayAuthorizationRow, ApiError>> get_gateway_authorization(std::string gateway_id) const;
Awaitable<Result<std::optional<GatewayAuthorizationRow>, ApiError>> find_gateway_authorization_by_machine(
    std::string machine_id) const;
