// The Database methods of one area, Pairing requests: defined in pairing_requests.cpp (all in
// server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// One request; NotFound when no row has the id.
Awaitable<Result<PairingRequestRow, ApiError>> get_pairing_request(Uuid id) const;
// The 200 most recently created requests of every status, newest first.
Awaitable<Result<std::vector<PairingRequestRow>, ApiError>> list_pairing_requests() const;
// Approves or rejects a pending, unexpired request, recording the owner (none clears it) and the
// time. Invalid "pairing status is invalid" for any status but "approved" and "rejected", before
// anything is read; Conflict "Gateway pairing request is no longer pending" when no such request
// is pending and unexpired (an expired one keeps its stored "pending").
Awaitable<Result<PairingRequestRow, ApiError>> resolve_pairing_request(Uuid id, std::string status,
                                                                       std::optional<std::string> owner_user_id) const;
// The machine's pending request, made when it has none: in one transaction that first locks the
// machine, its pending requests expired by the database's clock (at or before now) become
// "expired", then the one still pending is returned unchanged, or a new "pending" one expiring at
// `expires_at` is inserted. A machine without a row is Database and nothing remains.
Awaitable<Result<PairingRequestRow, ApiError>> create_or_reuse_pairing_request(const std::string& machine_id,
                                                                               const Timestamp& expires_at) const;
