// The Database methods of one area, What a live gateway session writes: defined in
// gateway_session_writes.cpp (all in server/db/). Part of the class body: server/db/database.hpp
// includes it between the braces of class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Records the machine with its public key, or refreshes last_seen_at of a machine recorded with
// this same key. False, with nothing written, when the machine is recorded with another key.
Awaitable<Result<bool, ApiError>> register_gateway_machine(const std::string& machine_id,
                                                           const std::string& public_key) const;
// In one transaction: every connected row of the gateway becomes disconnected; then the gateway's
// own row with `resume_session_id` (of any status) is connected again with these agents and this
// metadata (resumed), or else a new connected row is inserted with a new session id. The row names this
// handle's server instance, the process the gateway is connected to.
Awaitable<Result<RegisteredGatewaySession, ApiError>> register_gateway_session(
    const std::string& gateway_id, const std::optional<Uuid>& resume_session_id, const Json& agents,
    const Json& metadata) const;
// Sets last_seen_at and status "connected" on the row of the session id.
Awaitable<Result<void, ApiError>> touch_gateway_session(const Uuid& session_id) const;
// Sets status "disconnected", last_seen_at and disconnected_at on the row of the session id.
Awaitable<Result<void, ApiError>> mark_gateway_session_disconnected(const Uuid& session_id) const;
